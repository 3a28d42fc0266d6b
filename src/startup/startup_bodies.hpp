#pragma once
// The bodies that the subcommand entry points run as the first coroutine of the thread pool: they report success
// through the result flag, which the entry point turns into the exit status.

#include <stdint.h>

#include <optional>
#include <set>
#include <string>

#include "auth/metadata.hpp"
#include "base/base_path.hpp"
#include "base/containers/name_string.hpp"
#include "disk/disk_io_service.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "servers/config.hpp"
#include "startup/directory_lock.hpp"
#include "startup/option_checks.hpp"
#include "startup/serve_info.hpp"

void run_create(const base_path_t &directory, const name_string_t &server_name,
                const std::set<name_string_t> &server_tags, const std::string &initial_password,
                const std::optional<uint64_t> &configured_cache_size, file_direct_io_mode_t direct_io_mode,
                int io_threads, bool *result_out);

// With a server id, a server configuration and cluster metadata (a new directory of the default run) the metadata
// file is created from them; otherwise the existing one is opened.
void run_serve(const base_path_t &directory, serve_info_t *serve_info, const std::string &initial_password,
               file_direct_io_mode_t direct_io_mode, int io_threads, const cache_size_setting_t &cache_size,
               const std::optional<server_id_t> &server_id,
               const std::optional<server_config_versioned_t> &server_config,
               const std::optional<cluster_semilattice_metadata_t> &cluster_metadata, directory_lock_t *lock,
               bool *result_out);

void run_porcelain(const base_path_t &directory, const name_string_t &server_name,
                   const std::set<name_string_t> &server_tags, const std::string &initial_password,
                   file_direct_io_mode_t direct_io_mode, int io_threads, const cache_size_setting_t &cache_size,
                   bool is_new_directory, serve_info_t *serve_info, directory_lock_t *lock, bool *result_out);

void run_proxy(serve_info_t *serve_info, const std::string &initial_password, bool *result_out);

// "%d.%d.%d (%s)": the running system's version numbers and name.
std::string describe_os_version();
