// The subcommand entry points and their common frame: option errors and other failures become a message on
// standard error and exit status 1.

#include "startup/command_line.hpp"

#include <stdio.h>
#include <string.h>

#include <functional>
#include <optional>
#include <set>

#include "base/file_utils.hpp"
#include "base/os/free_memory.hpp"
#include "io/network/address.hpp"
#include "runtime/daemonize.hpp"
#include "runtime/thread_pool.hpp"
#include "startup/cluster_secret_file.hpp"
#include "startup/config_file.hpp"
#include "startup/directory_lock.hpp"
#include "startup/help.hpp"
#include "startup/open_file_limit.hpp"
#include "startup/option_checks.hpp"
#include "startup/option_sets.hpp"
#include "startup/pid_file.hpp"
#include "startup/serve_info.hpp"
#include "startup/serve_settings.hpp"
#include "startup/startup_bodies.hpp"
#include "startup/version_message.hpp"

namespace {

// read_join_addresses receives this as the port to fall back on, in serve, proxy and the default
// run alike.
constexpr int32_t default_join_port = 29015;
// One day in seconds (24 * 3600). make_serve_info applies it when read_reconnect_timeout yields no
// value.
constexpr int32_t default_reconnect_timeout_seconds = 86400;
// command_line_for_display and scrub_initial_password_arguments both compare against this one
// name, so what is hidden on display and what is overwritten in memory stay in step.
const char *const initial_password_option = "--initial-password";
const char *const hidden_password_placeholder = "<hidden>";

// Runs the steps of an entry point under the handlers that turn failures into exit status 1.
int run_entry_point(const std::vector<options::help_group_t> &help, const char *hint,
                    const std::function<int()> &steps) {
  // The handlers run from the most specific to the most general. With option_error_t first, a
  // named error would end there and lose its usage block.
  try {
    return steps();
  } catch (const options::named_error_t &e) {
    print_named_option_error(e, help);
    fputs(hint, stderr);
  } catch (const options::option_error_t &e) {
    print_option_error(e);
    fputs(hint, stderr);
  } catch (const std::exception &e) {
    // Failures that are not option errors, such as the std::runtime_error of an unreadable
    // configuration file, print their message alone, since the help hint would not explain them.
    fprintf(stderr, "%s\n", e.what());
  }
  // Reached from the handlers only; a normal end has already returned the status of the steps.
  return 1;
}

// The options of the arguments after the program name and `skip - 1` further words, with the password scrubbed
// from the process's memory once they are read.
options::option_map_t gather_and_scrub(int argc, char *argv[], int skip,
                                       const std::vector<options::option_spec_t> &specs) {
  // For `quillmoor serve --daemon` with a skip of 2, argc is 3, so one argument is read, starting
  // at `--daemon`.
  options::option_map_t opts = gather_subcommand_options(argc - skip, argv + skip, specs);
  // Scrubbing has to follow the reading: done earlier, the parser would take the overwritten
  // characters for the password. It walks the whole argument array, not just the part after the
  // skipped words.
  scrub_initial_password_arguments(argc, argv);
  return opts;
}

// The frame of every entry point: the subcommand's options are built, read after the program name and `skip - 1`
// further words, `--help` and `--version` answered and the counts checked before the body runs.
int run_subcommand(int argc, char *argv[], int skip,
                   void (*build_options)(std::vector<options::help_group_t> *, std::vector<options::option_spec_t> *),
                   void (*help_printer)(), const char *hint,
                   const std::function<int(const options::option_map_t &)> &body) {
  // Both vectors live outside the steps because the handlers of run_entry_point still need the
  // help groups after the steps have thrown.
  std::vector<options::help_group_t> help;
  std::vector<options::option_spec_t> specs;
  build_options(&help, &specs);
  return run_entry_point(help, hint, [&]() -> int {
    // Gathering happens inside the guarded steps, so a bad command line or configuration file also
    // ends as a message and status 1.
    const options::option_map_t opts = gather_and_scrub(argc, argv, skip, specs);
    // Answered before the counts are checked, so that a request for help succeeds even when the
    // other options would fail that check.
    if (answer_help_or_version(opts, help_printer))
      return 0;
    options::check_option_counts(specs, opts);
    return body(opts);
  });
}

// Called after the process has detached and before the thread pool starts. It is more than a plain
// conversion: it raises the open file limit of the calling process. An absent join delay becomes 0
// and an absent reconnect timeout becomes 86400, while the secret is moved in, leaving the
// caller's copy spent.
serve_info_t make_serve_info(int argc, char *argv[], const options::option_map_t &opts,
                             const std::vector<host_and_port_t> &joins, const service_ports_t &service_ports,
                             const std::string &web_assets_directory, bool check_for_updates,
                             const std::optional<int32_t> &join_delay, const std::optional<int32_t> &reconnect_timeout,
                             std::optional<cluster_secret_t> cluster_secret) {
  return serve_info_t{
      .joins = joins,
      .peer_addresses = {},
      .http_term_proxy = read_quql_http_proxy(opts),
      .http_term_allow_local = options::option_present(opts, "--quql-http-allow-local"),
      .web_assets_directory = web_assets_directory,
      .check_for_updates = check_for_updates,
      .service_ports = service_ports,
      .config_file_path = options::optional_value(opts, "--config-file"),
      .command_line = command_line_for_display(argc, argv),
      .join_delay_seconds = join_delay.value_or(0),
      .reconnect_timeout_seconds = reconnect_timeout.value_or(default_reconnect_timeout_seconds),
      // The limit is raised first, so that the default cap follows the raised one.
      .max_client_connections = read_max_client_connections(opts, raise_open_file_limit()),
      .cluster_secret = std::move(cluster_secret),
  };
}

// The settings that serve and the default run read alike, in this order.
struct serving_options_t {
  std::vector<host_and_port_t> joins;
  service_ports_t service_ports;
  std::string web_assets_directory;
  // The number of threads given to run_in_thread_pool; io_threads is handed on to the body that
  // runs inside it.
  int worker_count;
  int io_threads;
  bool check_for_updates;
};

// None when the cores or I/O threads were refused (the refusal is already printed).
std::optional<serving_options_t> read_serving_options(const options::option_map_t &opts) {
  std::vector<host_and_port_t> joins = read_join_addresses(opts, default_join_port);
  service_ports_t service_ports = derive_service_ports(opts, get_machine_ip_addresses());
  std::string web_assets_directory = read_web_assets_path(opts);
  // Both numbers stay unset until their readers return true, so they may be used only past the
  // check below.
  int worker_count;
  int io_threads;
  // A refusal of the cores skips the reading of the I/O threads, so just the first refusal is
  // reported.
  if (!read_cores(opts, &worker_count) || !read_io_threads(opts, &io_threads))
    return std::nullopt;
  return serving_options_t{std::move(joins), std::move(service_ports), std::move(web_assets_directory), worker_count,
                           io_threads,       read_update_check(opts)};
}

// The last steps before the thread pool, shared by serve, proxy and the default run: the pid file is checked, the
// process detaches with --daemon, and then the pid file is written, so that it holds the detached process's id.
// The heap's freed pages go back to the system as they age from then on, in the process that serves.
// False when a step failed.
bool detach_and_write_pid_file(const options::option_map_t &opts) {
  // The check comes before detaching, so a bad pid file option fails while the command is still in
  // the foreground and its caller can see the exit status.
  if (verify_pid_file_option(opts) != 0)
    return false;
  // Detaching has to precede the thread pool, because a forked child keeps only the thread that
  // called fork.
  if (options::option_present(opts, "--daemon"))
    os_daemonize();
  give_back_free_memory_as_it_ages();
  return create_pid_file_from_options(opts) == 0;
}

}  // namespace

options::option_map_t gather_subcommand_options(int argc, const char *const *argv,
                                                const std::vector<options::option_spec_t> &specs) {
  // These values end up on top: in both overlays below, the first map takes precedence over the
  // second.
  options::option_map_t opts = options::read_command_line(argc, argv, specs);
  // Only the command line names the file; naming it twice fails here, before any file is read.
  if (std::optional<std::string> config_file = options::optional_value(opts, "--config-file")) {
    opts = options::overlay_option_maps(opts, options::read_config_file(*config_file, specs));
  }
  // The defaults go in last and lowest. With a default of 1, a file value of 2 and a command line
  // value of 3 the result is 3; without the command line value it is 2.
  return options::overlay_option_maps(opts, options::default_option_map(specs));
}

bool answer_help_or_version(const options::option_map_t &opts, void (*help_printer)()) {
  // With both options given, help wins and the version is not printed.
  if (options::option_present(opts, "--help")) {
    help_printer();
    return true;
  }
  if (options::option_present(opts, "--version")) {
    print_version_message();
    return true;
  }
  return false;
}

void print_option_error(const options::option_error_t &error) {
  fprintf(stderr, "Error in %s: %s\n", error.source().c_str(), error.what());
}

void print_named_option_error(const options::named_error_t &error, const std::vector<options::help_group_t> &help) {
  print_option_error(error);
  const std::string name = error.option_name();
  for (const options::help_group_t &group : help) {
    for (const options::help_entry_t &entry : group.entries) {
      // The name is looked for anywhere within the syntax text, so the entry may hold more than
      // the bare name.
      if (entry.syntax.find(name) != std::string::npos) {
        fputs(options::render_help({options::help_group_t{"Usage", {entry}}}).c_str(), stderr);
        // Leaves the entries of this group only. An option listed in two groups therefore prints
        // two usage blocks, one from each.
        break;
      }
    }
  }
}

std::vector<std::string> command_line_for_display(int argc, const char *const *argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    // The test on i keeps the program name from looking at an element before the array.
    const bool hidden = i > 0 && strcmp(argv[i - 1], initial_password_option) == 0;
    // The placeholder has a fixed length. After scrubbing, `abc` stands in memory as `xxx`, which
    // would still show how long the password was; here it becomes `<hidden>`.
    args.push_back(hidden ? hidden_password_placeholder : argv[i]);
  }
  return args;
}

void scrub_initial_password_arguments(int argc, char *argv[]) {
  // Starts at 1 because each step looks back one argument. An option in last place has no value
  // after it, so nothing is overwritten.
  for (int i = 1; i < argc; ++i) {
    // Exactly the characters of the value are replaced and its terminator stays, so the argument
    // remains a valid string of the same length for later readers such as
    // command_line_for_display.
    if (strcmp(argv[i - 1], initial_password_option) == 0)
      memset(argv[i], 'x', strlen(argv[i]));
  }
}

int main_create(int argc, char *argv[]) {
  return run_subcommand(
      argc, argv, 2, build_create_options, help_create, "Run 'quillmoor help create' for help on the command\n",
      [&](const options::option_map_t &opts) -> int {
        // The name, tags and password are read before anything is written, so a mistake in them
        // leaves neither a secret file nor a directory behind.
        const base_path_t directory(options::single_value(opts, "--directory"));
        const name_string_t server_name = read_server_name(opts);
        const std::set<name_string_t> server_tags = read_server_tags(opts);
        const std::string initial_password = read_initial_password(opts);
        // The result is remembered because the user is told about a fresh file only once the whole
        // creation has succeeded.
        const bool secret_written = create_cluster_secret_file(opts);
        const cache_size_setting_t cache_size = read_cache_size(opts);
        // The setting is an optional within an optional. An absent setting and a present one
        // without a number both become none for run_create.
        const std::optional<uint64_t> configured_cache_size = cache_size ? *cache_size : std::nullopt;
        int io_threads;
        if (!read_io_threads(opts, &io_threads))
          return 1;
        const int worker_count = get_cpu_count();

        bool is_new_directory;
        // Reports a new directory when the path was absent, empty, or held only the remains of an
        // unfinished initialization. The lock is held until this body returns.
        directory_lock_t data_directory_lock(directory, true, &is_new_directory);
        // The lock did not count this directory as its own creation, so returning here releases it
        // and leaves the existing data in place.
        if (!is_new_directory) {
          fprintf(stderr, "The path '%s' already exists.  Delete it and try again.\n", directory.path().c_str());
          return 1;
        }
        // The log file and the temporary directory come after the lock, which is what makes sure
        // the directory exists and belongs to this process.
        install_log_file_from_options(opts, directory.path());
        create_temporary_directory(directory);
        const file_direct_io_mode_t direct_io_mode = read_direct_io_mode(opts);

        // Starts as false, so creation counts as failed unless run_create reports success.
        bool result = false;
        run_in_thread_pool(
            [&]() {
              run_create(directory, server_name, server_tags, initial_password, configured_cache_size, direct_io_mode,
                         io_threads, &result);
            },
            worker_count);
        // Returning without the mark below makes the lock's destructor take back what this run put
        // into the directory.
        if (!result)
          return 1;
        // Only after success: this writes the durable mark and stops the destructor from
        // discarding the new files.
        data_directory_lock.directory_initialized();
        if (secret_written) {
          printf("Wrote a new cluster secret to `%s`; give every server and proxy of the cluster a copy.\n",
                 options::single_value(opts, "--cluster-secret-file").c_str());
        }
        return 0;
      });
}

int main_serve(int argc, char *argv[]) {
  return run_subcommand(
      argc, argv, 2, build_serve_options, help_serve, "Run 'quillmoor help serve' for help on the command\n",
      [&](const options::option_map_t &opts) -> int {
        base_path_t directory(options::single_value(opts, "--directory"));
        const std::string initial_password = read_initial_password(opts);
        // Not const, so that the secret can be moved into the serve info later instead of being
        // copied.
        std::optional<cluster_secret_t> cluster_secret = read_cluster_secret_option(opts);
        const std::optional<serving_options_t> read_serving = read_serving_options(opts);
        if (!read_serving)
          return 1;
        // A reference into read_serving, which therefore has to outlive the thread pool run.
        const serving_options_t &serving = *read_serving;
        const cache_size_setting_t cache_size = read_cache_size(opts);
        const std::optional<int32_t> join_delay = read_join_delay(opts);
        const std::optional<int32_t> reconnect_timeout = read_reconnect_timeout(opts);

        bool is_new_directory;
        // With false for create, a missing directory throws here instead of being made.
        directory_lock_t data_directory_lock(directory, false, &is_new_directory);
        // From here on the path no longer depends on the working directory, which matters for the
        // steps after detaching.
        directory.make_absolute();
        install_log_file_from_options(opts, directory.path());
        create_temporary_directory(directory);
        if (!detach_and_write_pid_file(opts))
          return 1;

        // Built after detaching, so the raised open file limit applies to the process that serves.
        serve_info_t serve_info =
            make_serve_info(argc, argv, opts, serving.joins, serving.service_ports, serving.web_assets_directory,
                            serving.check_for_updates, join_delay, reconnect_timeout, std::move(cluster_secret));
        const file_direct_io_mode_t direct_io_mode = read_direct_io_mode(opts);

        bool result = false;
        run_in_thread_pool(
            [&]() {
              // The body borrows the serve info, the lock and the result by pointer; all three are
              // locals that stay alive until run_in_thread_pool returns.
              run_serve(directory, &serve_info, initial_password, direct_io_mode, serving.io_threads, cache_size,
                        std::nullopt, std::nullopt, std::nullopt, &data_directory_lock, &result);
            },
            serving.worker_count);
        return result ? 0 : 1;
      });
}

int main_proxy(int argc, char *argv[]) {
  return run_subcommand(
      argc, argv, 2, build_proxy_options, help_proxy, "Run 'quillmoor help proxy' for help on the command\n",
      [&](const options::option_map_t &opts) -> int {
        const std::vector<host_and_port_t> joins = read_join_addresses(opts, default_join_port);
        const service_ports_t service_ports = derive_service_ports(opts, get_machine_ip_addresses());
        const std::string initial_password = read_initial_password(opts);
        std::optional<cluster_secret_t> cluster_secret = read_cluster_secret_option(opts);
        const std::optional<int32_t> join_delay = read_join_delay(opts);
        const std::optional<int32_t> reconnect_timeout = read_reconnect_timeout(opts);
        // A proxy takes no data directory and no lock, so the current directory is the base for
        // its log file.
        install_log_file_from_options(opts, ".");
        const std::string web_assets_directory = read_web_assets_path(opts);
        const int worker_count = get_cpu_count();
        if (!detach_and_write_pid_file(opts))
          return 1;

        // The literal false turns the update check off for a proxy, whatever the options say.
        serve_info_t serve_info = make_serve_info(argc, argv, opts, joins, service_ports, web_assets_directory, false,
                                                  join_delay, reconnect_timeout, std::move(cluster_secret));

        bool result = false;
        run_in_thread_pool([&]() { run_proxy(&serve_info, initial_password, &result); }, worker_count);
        return result ? 0 : 1;
      });
}

int main_porcelain(int argc, char *argv[]) {
  // There is no subcommand word to pass over, so the skip is 1 and options are read right after
  // the program name.
  return run_subcommand(
      argc, argv, 1, build_default_run_options, help_porcelain, "Run 'quillmoor help' for help on the command\n",
      [&](const options::option_map_t &opts) -> int {
        base_path_t directory(options::single_value(opts, "--directory"));
        const std::set<name_string_t> server_tags = read_server_tags(opts);
        const std::string initial_password = read_initial_password(opts);
        std::optional<cluster_secret_t> cluster_secret = read_cluster_secret_option(opts);
        const std::optional<serving_options_t> read_serving = read_serving_options(opts);
        if (!read_serving)
          return 1;
        const serving_options_t &serving = *read_serving;
        const std::optional<int32_t> join_delay = read_join_delay(opts);
        const std::optional<int32_t> reconnect_timeout = read_reconnect_timeout(opts);

        bool is_new_directory;
        // Unlike serve, this run may create the directory; is_new_directory later tells
        // run_porcelain which of the two cases it has.
        directory_lock_t data_directory_lock(directory, true, &is_new_directory);
        directory.make_absolute();
        install_log_file_from_options(opts, directory.path());
        create_temporary_directory(directory);

        name_string_t server_name;
        // The name option matters only for a new directory. For an existing one server_name stays
        // default-constructed, and a given name earns a warning, not a failure.
        if (is_new_directory) {
          server_name = read_server_name(opts);
        } else if (options::option_present(opts, "--server-name")) {
          fprintf(stderr, "WARNING: ignoring --server-name because this server already has a name.\n");
        }
        const cache_size_setting_t cache_size = read_cache_size(opts);
        // A failure here with a new directory leaves it unmarked, so the lock's destructor removes
        // what was added.
        if (!detach_and_write_pid_file(opts))
          return 1;

        serve_info_t serve_info =
            make_serve_info(argc, argv, opts, serving.joins, serving.service_ports, serving.web_assets_directory,
                            serving.check_for_updates, join_delay, reconnect_timeout, std::move(cluster_secret));
        const file_direct_io_mode_t direct_io_mode = read_direct_io_mode(opts);

        bool result = false;
        run_in_thread_pool(
            [&]() {
              run_porcelain(directory, server_name, server_tags, initial_password, direct_io_mode, serving.io_threads,
                            cache_size, is_new_directory, &serve_info, &data_directory_lock, &result);
            },
            serving.worker_count);
        return result ? 0 : 1;
      });
}
