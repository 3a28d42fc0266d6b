#pragma once
// The readers that turn a subcommand's option map into typed settings, each with the value form it accepts and the
// message of each refusal: thread counts, cache size, server name and tags, initial password, join delay, reconnect
// time-out, the cap on client connections, the query language's HTTP proxy, the web-assets directory, update checks,
// the I/O mode and the log file. Those that throw leave nothing behind; read_cores and read_io_threads print their own
// message.

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <set>
#include <string>

#include "base/containers/name_string.hpp"
#include "disk/disk_io_service.hpp"
#include "startup/options.hpp"

// Outer value empty: --cache-size not given; inner value empty: "auto"; otherwise the size in bytes.
typedef std::optional<std::optional<uint64_t>> cache_size_setting_t;

// --cores in 1..127, else a message on standard error and false.
bool read_cores(const options::option_map_t &opts, int *cores_out);
// --io-threads in 1..1000000, else a message on standard error and false.
bool read_io_threads(const options::option_map_t &opts, int *io_threads_out);

// --cache-size in MiB, or "auto"; throws std::runtime_error for other text and for sizes above the largest legal
// one.
cache_size_setting_t read_cache_size(const options::option_map_t &opts);

// --server-name, or the default server name when not given; throws std::runtime_error for an invalid name.
name_string_t read_server_name(const options::option_map_t &opts);
// The --server-tag values and "default"; throws std::runtime_error for an invalid tag.
std::set<name_string_t> read_server_tags(const options::option_map_t &opts);

// --initial-password; empty when not given. "auto" draws a random password and prints it on standard output.
std::string read_initial_password(const options::option_map_t &opts);

// --join-delay in seconds, none when not given; throws std::runtime_error.
std::optional<int32_t> read_join_delay(const options::option_map_t &opts);
// --cluster-reconnect-timeout in seconds; throws std::runtime_error.
std::optional<int32_t> read_reconnect_timeout(const options::option_map_t &opts);

// --max-client-connections, at least 1; when not given, default_max_client_connections of the open file limit.
// Throws std::runtime_error.
size_t read_max_client_connections(const options::option_map_t &opts, uint64_t open_file_limit);
// Half of what the open file limit leaves past 256 descriptors kept for the cluster's connections and for files, so
// that the driver port and the http port together stay within it; at least 64.
size_t default_max_client_connections(uint64_t open_file_limit);

// --quql-http-proxy as given ([protocol://]host[:port]), empty when not given; throws std::runtime_error.
std::string read_quql_http_proxy(const options::option_map_t &opts);

// The absolute path of --web-static-directory, which must exist; empty with --no-http-admin or without the option.
// Throws std::runtime_error.
std::string read_web_assets_path(const options::option_map_t &opts);
// The directory path with its slashes normalised, made absolute; throws std::runtime_error when it does not exist.
std::string resolve_web_assets_directory(const std::string &path);

// False when --no-update-check was given.
bool read_update_check(const options::option_map_t &opts);

// Data files are always buffered: no option selects direct I/O.
file_direct_io_mode_t read_direct_io_mode(const options::option_map_t &opts);

// Opens --log-file, or "log_file" in the data directory, for the process-wide log writer; throws
// std::runtime_error when it cannot be opened.
void install_log_file_from_options(const options::option_map_t &opts, const std::string &data_directory);
