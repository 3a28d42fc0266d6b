/*
 * Turns the parsed options into checked startup settings, one reader for each setting. The two
 * thread counts report a bad value on standard error and return false; the other readers that
 * reject a value throw std::runtime_error with the text to show. An optional value that was not
 * given becomes a default, std::nullopt or an empty string. Two functions also act: one prints a
 * generated password, the other installs the log file.
 */
#include "startup/option_checks.hpp"

#include <re2/re2.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

#include "base/base_path.hpp"
#include "base/containers/printf_buffer.hpp"
#include "base/logger.hpp"
#include "base/os/filesystem.hpp"
#include "base/utils.hpp"
#include "core/crypto/random.hpp"
#include "core/uuid.hpp"
#include "runtime/message_hub.hpp"
#include "server_config/cache_size.hpp"
#include "startup/paths.hpp"
#include "startup/server_names.hpp"

namespace {

// The event-loop threads are the cores plus one, and there are at most max_threads of them.
const int max_cores = max_threads - 1;
const int max_io_threads = 1000000;
const uint64_t bytes_per_mb = 1048576;
// The largest signed 32-bit number, which keeps the narrowing casts in read_join_delay exact.
const uint64_t max_join_delay = 2147483647;
// Seconds whose count of milliseconds still fits a signed 32-bit number.
const uint64_t max_reconnect_timeout = 2147483;
const uint64_t max_client_connections = 2147483647;
// Descriptors that the client ports leave to the cluster's connections and to files.
const uint64_t descriptors_kept_from_clients = 256;
// A floor for the computed default only; the option itself may ask for as few as 1.
const size_t min_default_client_connections = 64;

// Generated passwords are name-based identifiers of random bytes in this namespace.
const char *const password_namespace = "6f3c1a52-8d4e-4b7a-9c21-e05b7d9f4a38";

// The message is a printf format and must hold exactly one %d, which receives max. On failure *out
// keeps its old value.
bool read_thread_count(const options::option_map_t &opts, const char *name, int max, const char *message, int *out) {
  const int32_t count = options::single_int_value(opts, name);
  if (count < 1 || count > max) {
    fprintf(stderr, message, max);
    return false;
  }
  *out = count;
  return true;
}

}  // namespace

bool read_cores(const options::option_map_t &opts, int *cores_out) {
  return read_thread_count(opts, "--cores", max_cores,
                           "ERROR: number specified for cores to use must be between 1 and %d\n", cores_out);
}

bool read_io_threads(const options::option_map_t &opts, int *io_threads_out) {
  return read_thread_count(opts, "--io-threads", max_io_threads, "ERROR: io-threads must be between 1 and %d\n",
                           io_threads_out);
}

// An option not given yields std::nullopt, 'auto' an empty optional<uint64_t>, and a number its
// size in bytes: 1024 becomes 1073741824.
cache_size_setting_t read_cache_size(const options::option_map_t &opts) {
  const std::optional<std::string> text = options::optional_value(opts, "--cache-size");
  if (!text)
    return std::nullopt;
  if (*text == "auto")
    return std::optional<uint64_t>();
  uint64_t mb;
  if (!strtou64_strict(*text, 10, &mb)) {
    throw std::runtime_error(strprintf("ERROR: cache-size should be a number or 'auto', got '%s'", text->c_str()));
  }
  // Compared in MiB so that the product cannot overflow.
  const uint64_t max_mb = get_max_total_cache_size() / bytes_per_mb;
  // max_mb was rounded down, so a value that passes stays within the byte limit after the
  // multiplication.
  if (mb > max_mb) {
    throw std::runtime_error(strprintf(
        "ERROR: cache-size is %llu MB, which is larger than the maximum legal cache size for this platform (%llu MB)",
        static_cast<unsigned long long>(mb), static_cast<unsigned long long>(max_mb)));
  }
  return std::optional<uint64_t>(mb * bytes_per_mb);
}

name_string_t read_server_name(const options::option_map_t &opts) {
  const std::optional<std::string> text = options::optional_value(opts, "--server-name");
  if (!text)
    return get_default_server_name();
  name_string_t name;
  if (!name.assign_value(*text)) {
    throw std::runtime_error(
        strprintf("server-name '%s' is invalid.  (%s)\n", text->c_str(), name_string_t::valid_char_msg));
  }
  return name;
}

// Repeated tags collapse in the set, and a single invalid one rejects the whole list.
std::set<name_string_t> read_server_tags(const options::option_map_t &opts) {
  std::set<name_string_t> tags;
  for (const std::string &text : options::option_values(opts, "--server-tag")) {
    name_string_t tag;
    if (!tag.assign_value(text)) {
      throw std::runtime_error(
          strprintf("--server_tag %s is invalid. (%s)\n", text.c_str(), name_string_t::valid_char_msg));
    }
    tags.insert(tag);
  }
  // Added whatever the user listed, so the result is never empty.
  tags.insert(name_string_t::guarantee_valid("default"));
  return tags;
}

// The word 'auto' is reserved as the request for a generated password, so it cannot itself be
// chosen as one.
std::string read_initial_password(const options::option_map_t &opts) {
  const std::optional<std::string> text = options::optional_value(opts, "--initial-password");
  if (!text)
    return std::string();
  if (*text != "auto")
    return *text;
  unsigned char random[16];
  crypto::random_bytes(random, sizeof(random));
  // The explicit length matters: a zero byte among the random ones would otherwise end the string
  // early.
  const std::string password = uuid_to_str(
      uuid_u::from_hash(parse_uuid(password_namespace), std::string(reinterpret_cast<const char *>(random), 16)));
  // The user learns the generated password from this line. It is flushed at once because standard
  // output may be buffered when it is not a terminal.
  printf("Generated random admin password: %s\n", password.c_str());
  fflush(stdout);
  return password;
}

// std::nullopt means the option was not given, which callers can tell apart from an explicit delay
// of 0.
std::optional<int32_t> read_join_delay(const options::option_map_t &opts) {
  const std::optional<std::string> text = options::optional_value(opts, "--join-delay");
  if (!text)
    return std::nullopt;
  uint64_t seconds;
  if (!strtou64_strict(*text, 10, &seconds)) {
    throw std::runtime_error(strprintf("ERROR: join-delay should be a number, got '%s'", text->c_str()));
  }
  if (seconds > max_join_delay) {
    throw std::runtime_error(
        strprintf("ERROR: join-delay is too large. Must be at most %d", static_cast<int>(max_join_delay)));
  }
  return static_cast<int32_t>(seconds);
}

std::optional<int32_t> read_reconnect_timeout(const options::option_map_t &opts) {
  const std::optional<std::string> text = options::optional_value(opts, "--cluster-reconnect-timeout");
  if (!text)
    return std::nullopt;
  uint64_t seconds;
  if (!strtou64_strict(*text, 10, &seconds)) {
    throw std::runtime_error(strprintf("ERROR: cluster-reconnect-timeout should be a number, got '%s'", text->c_str()));
  }
  // One second more, 2147484, would be 2147484000 ms, above the signed 32-bit maximum of
  // 2147483647.
  if (seconds > max_reconnect_timeout) {
    throw std::runtime_error(strprintf("ERROR: cluster-reconnect-timeout is too large. Must be at most %d",
                                       static_cast<int>(max_reconnect_timeout)));
  }
  return static_cast<int32_t>(seconds);
}

// The open-file limit only shapes the default; an explicit count is not compared with it.
size_t read_max_client_connections(const options::option_map_t &opts, uint64_t open_file_limit) {
  const std::optional<std::string> text = options::optional_value(opts, "--max-client-connections");
  if (!text)
    return default_max_client_connections(open_file_limit);
  uint64_t count;
  // The order of the tests matters: count is read only once parsing has succeeded.
  if (!strtou64_strict(*text, 10, &count) || count == 0) {
    throw std::runtime_error(
        strprintf("ERROR: max-client-connections should be a positive number, got '%s'", text->c_str()));
  }
  if (count > max_client_connections) {
    throw std::runtime_error(strprintf("ERROR: max-client-connections is too large. Must be at most %d",
                                       static_cast<int>(max_client_connections)));
  }
  return count;
}

// Half of the descriptors left after the reserve: a limit of 1024 gives (1024 - 256) / 2 = 384.
// The comparison comes before the subtraction so that a small limit, or the 0 of a failed query,
// cannot wrap around; it gives 0 and then the floor of 64. A huge limit is cut to
// max_client_connections.
size_t default_max_client_connections(uint64_t open_file_limit) {
  const uint64_t left =
      open_file_limit > descriptors_kept_from_clients ? (open_file_limit - descriptors_kept_from_clients) / 2 : 0;
  return std::max<uint64_t>(std::min(left, max_client_connections), min_default_client_connections);
}

std::string read_quql_http_proxy(const options::option_map_t &opts) {
  const std::optional<std::string> text = options::optional_value(opts, "--quql-http-proxy");
  if (!text)
    return std::string();
  RE2::Options re_options;
  re_options.set_log_errors(false);
  static const RE2 proxy_format("(?:([A-z][A-z0-9+-.]*)(?:://))?([A-z0-9_.-]+)(?::(\\d+))?", re_options);
  std::string protocol, host, port;
  if (!RE2::FullMatch(*text, proxy_format, &protocol, &host, &port)) {
    throw std::runtime_error(
        strprintf("--quql-http-proxy format unrecognized, expected [protocol://]host[:port]: %s", text->c_str()));
  }
  if (!protocol.empty() && protocol != "http" && protocol != "socks4" && protocol != "socks4a" &&
      protocol != "socks5" && protocol != "socks5h") {
    throw std::runtime_error(strprintf(
        "--quql-http-proxy protocol unrecognized (%s), must be one of http, socks4, socks4a, socks5, and socks5h",
        protocol.c_str()));
  }
  if (!port.empty()) {
    // Limiting the length first keeps atoi within the range of int. A longer port becomes 0 and
    // fails the range test.
    const int value = port.size() <= 5 ? atoi(port.c_str()) : 0;
    if (value < 1 || value > 65535) {
      throw std::runtime_error(
          strprintf("--quql-http-proxy port (%s) is not in the valid range (0-65535)", port.c_str()));
    }
  }
  // The parts served only for checking; the caller gets the text as the user wrote it.
  return *text;
}

// The switch that turns the admin pages off wins: a directory given along with it is not even
// checked. An empty result stands for both that case and no directory given.
std::string read_web_assets_path(const options::option_map_t &opts) {
  if (options::option_present(opts, "--no-http-admin"))
    return std::string();
  const std::optional<std::string> text = options::optional_value(opts, "--web-static-directory");
  if (!text)
    return std::string();
  return resolve_web_assets_directory(*text);
}

std::string resolve_web_assets_directory(const std::string &path) {
  const std::string rendered = render_slash_path(parse_slash_path(path));
  path_kind_t kind;
  // kind is read only after os_path_kind has succeeded; a failed query is reported like a missing
  // path.
  if (rendered.empty() || os_path_kind(rendered, &kind) != 0 || kind == path_kind_t::missing) {
    throw std::runtime_error(strprintf("ERROR: web assets directory not found '%s'", rendered.c_str()));
  }
  base_path_t absolute(rendered);
  // An absolute path stays valid if the working directory changes later.
  absolute.make_absolute();
  return absolute.path();
}

// The option is a negative one, so the check is on unless it is given.
bool read_update_check(const options::option_map_t &opts) {
  return !options::option_present(opts, "--no-update-check");
}

// The mode does not depend on the options: the result is buffered I/O for any map.
file_direct_io_mode_t read_direct_io_mode(const options::option_map_t &) { return BUFFERED_IO_MODE; }

// An explicit path is used as given, without the data directory in front. The default name has to
// match the "log_file" that holds_only_unfinished_initialization accepts; under another name, the
// log of a stopped first start would make its directory look like one with foreign contents.
void install_log_file_from_options(const options::option_map_t &opts, const std::string &data_directory) {
  const std::optional<std::string> log_file = options::optional_value(opts, "--log-file");
  install_fallback_log_writer(log_file ? *log_file : data_directory + "/log_file");
}
