// The start-up bodies. The metadata file that they create or open is not part of this build yet, so each body runs
// the steps before it and then reports that the server cannot go on; the result is failure.

#include "clustering/administration/main/startup_bodies.hpp"

#include "arch/os_version.hpp"
#include "arch/runtime/thread_pool.hpp"
#include "containers/printf_buffer.hpp"
#include "logger.hpp"
#include "version.hpp"

namespace {

// Each start-up body logs its progress, reports why it stops and sets its result flag to false
// instead of throwing. Creating and serving share one error message that names the directory,
// while the proxy logs its own. The combined body does no reporting of its own: it hands
// everything, including the result pointer, to the serving body.
void report_missing_metadata_storage(const std::string &directory) {
  logERR("Cannot open or create the metadata file in '%s': this build has no metadata storage yet.", directory.c_str());
}

}  // namespace

std::string describe_os_version() {
  int major, minor, patch;
  std::string name;
  os_kernel_version(&major, &minor, &patch, &name);
  return strprintf("%d.%d.%d (%s)", major, minor, patch, name.empty() ? "Unknown" : name.c_str());
}

void run_create(const base_path_t &directory, const name_string_t &, const std::set<name_string_t> &,
                const std::string &, const std::optional<uint64_t> &, file_direct_io_mode_t, int, bool *result_out) {
  report_missing_metadata_storage(directory.path());
  *result_out = false;
}

void run_serve(const base_path_t &directory, serve_info_t *, const std::string &, file_direct_io_mode_t, int,
               const cache_size_setting_t &, directory_lock_t *, bool *result_out) {
  logNTC("Running %s...\n", QUILLMOOR_VERSION_BANNER);
  logNTC("Running on %s", describe_os_version().c_str());
  // Stays in scope until the body returns, so it covers the loading message and the report after
  // it.
  os_signal_cond_t stop_cond;
  logNTC("Loading data from directory %s\n", directory.path().c_str());
  report_missing_metadata_storage(directory.path());
  *result_out = false;
}

void run_porcelain(const base_path_t &directory, const name_string_t &, const std::set<name_string_t> &,
                   const std::string &initial_password, file_direct_io_mode_t direct_io_mode, int io_threads,
                   const cache_size_setting_t &cache_size, bool is_new_directory, serve_info_t *serve_info,
                   directory_lock_t *lock, bool *result_out) {
  // An existing directory is served with the caller's cache setting, and the result comes straight
  // from run_serve.
  if (!is_new_directory) {
    run_serve(directory, serve_info, initial_password, direct_io_mode, io_threads, cache_size, lock, result_out);
    return;
  }
  logNTC("Initializing directory %s\n", directory.path().c_str());
  // For a new directory run_serve gets a default-constructed cache setting, so the caller's
  // cache_size is used only on the path above.
  run_serve(directory, serve_info, initial_password, direct_io_mode, io_threads, cache_size_setting_t(), lock,
            result_out);
}

void run_proxy(serve_info_t *, const std::string &, bool *result_out) {
  os_signal_cond_t stop_cond;
  logERR("Cannot start the proxy: this build has no serving sequence yet.");
  *result_out = false;
}
