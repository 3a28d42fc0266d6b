// Reading, checking and writing the cluster secret file.

#include "startup/cluster_secret_file.hpp"

#include <errno.h>

#include <algorithm>
#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "base/logger.hpp"
#include "base/os/filesystem.hpp"
#include "base/utils.hpp"
#include "core/crypto/random.hpp"
#include "runtime/exclusive_files.hpp"
#include "startup/option_errors.hpp"

namespace {

const char *const option_name = "--cluster-secret-file";
// The bytes of a secret that create writes, as hex digits.
constexpr size_t created_secret_bytes = 32;

// Every failure is thrown as an error of the option, naming its source. The read error is tested
// first, since the file's type, mode and contents mean something only after a successful read.
cluster_secret_t read_secret_file(const std::string &source, const std::string &path) {
  file_with_mode_t file;
  const int err = os_read_file_with_mode(path, &file);
  if (err != 0) {
    throw options::value_error_t(
        source, option_name,
        strprintf("Cannot read the cluster secret file `%s`: %s.", path.c_str(), errno_string(err).c_str()));
  }
  if (!file.regular) {
    throw options::value_error_t(source, option_name,
                                 strprintf("The cluster secret file `%s` is not a regular file.", path.c_str()));
  }
  // The mask keeps the group and other bits: mode 0640 leaves 040 and is refused, while 0600 and
  // 0400 leave 0 and pass.
  if ((file.permissions & 077) != 0) {
    throw options::value_error_t(
        source, option_name,
        strprintf("The cluster secret file `%s` has mode %04o, so others than its owner may read or change it; make "
                  "it readable only by its owner (mode 0600 or 0400).",
                  path.c_str(), file.permissions));
  }
  // The size is that of the whole contents as read, so a newline at the end counts towards the
  // minimum.
  if (file.contents.size() < min_cluster_secret_size) {
    throw options::value_error_t(
        source, option_name,
        strprintf("The cluster secret file `%s` holds %zu bytes; a cluster secret has at least %zu.", path.c_str(),
                  file.contents.size(), min_cluster_secret_size));
  }
  return cluster_secret_t(file.contents);
}

}  // namespace

// Nothing is returned only when the option is absent. A file that is named but fails a check
// throws, so it can't pass for a missing secret.
std::optional<cluster_secret_t> read_cluster_secret_option(const options::option_map_t &opts) {
  std::string source;
  const std::optional<std::string> path = options::optional_value(opts, option_name, &source);
  if (!path) {
    return std::nullopt;
  }
  return read_secret_file(source, *path);
}

// True means that this call made the file; false means that the option is absent or that a file
// was already there.
bool create_cluster_secret_file(const options::option_map_t &opts) {
  std::string source;
  const std::optional<std::string> path = options::optional_value(opts, option_name, &source);
  if (!path) {
    return false;
  }
  unsigned char bytes[created_secret_bytes];
  crypto::random_bytes(bytes, sizeof(bytes));
  std::string text;
  // Each byte becomes two digits, high half first: 0x3f gives 3 and then f. The 32 bytes make 64
  // digits, and the newline brings the file to 65 bytes.
  for (unsigned char b : bytes) {
    text.push_back(int_to_hex_digit(b >> 4));
    text.push_back(int_to_hex_digit(b & 0xf));
  }
  text.push_back('\n');
  const int err = os_create_new_file(*path, text, 0600);
  // An existing file is no error here, so a repeated call keeps the secret already in place.
  if (err != 0 && err != EEXIST) {
    throw options::value_error_t(
        source, option_name,
        strprintf("Cannot create the cluster secret file `%s`: %s.", path->c_str(), errno_string(err).c_str()));
  }
  // Called for its checks alone, with the secret dropped. A file that was there before must pass
  // them as well, or this throws.
  read_secret_file(source, *path);
  return err == 0;
}

cluster_access_t make_cluster_access(std::optional<cluster_secret_t> secret,
                                     const std::set<ip_address_t> &cluster_bind_addresses) {
  cluster_access_t access;
  // An empty set of bind addresses counts as reachable from outside, and one address that is not
  // loopback among several is enough. With a secret the flag is false whatever the addresses are.
  access.warn_at_every_join =
      !secret && (cluster_bind_addresses.empty() ||
                  std::any_of(cluster_bind_addresses.begin(), cluster_bind_addresses.end(),
                              [](const ip_address_t &address) { return !address.is_loopback(); }));
  access.secret = std::move(secret);
  return access;
}

// Silent when a secret is set; otherwise the flag worked out from the bind addresses picks between
// an error and a warning.
void log_missing_cluster_secret(const cluster_access_t &access) {
  if (access.secret) {
    return;
  }
  if (access.warn_at_every_join) {
    logERR(
        "No cluster secret is set and the cluster port is bound beyond this machine: any process that can reach "
        "the cluster port from the network can join this cluster and change its users and permissions. Give "
        "every server and proxy of the cluster the same --cluster-secret-file.");
  } else {
    logWRN(
        "No cluster secret is set: any process that can reach the cluster port can join this cluster and change "
        "its users and permissions. Give every server and proxy of the cluster the same --cluster-secret-file.");
  }
}
