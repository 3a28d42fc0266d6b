/*
 * Declares the program's options group by group and joins the groups into one set per way of
 * running it. A group builder writes two things side by side: the specs, which read_command_line
 * and check_option_counts work from, and the help text, which is separate and has to be kept in
 * step by hand. Defaults are text, as a user would type them, and enter the option map through
 * default_option_map. Names must stay distinct across the groups of a set, because
 * find_option_spec returns the first match. The builders append and never clear, so a second call
 * on the same lists would duplicate their contents.
 */
#include "startup/option_sets.hpp"

#include <string>

#include "runtime/thread_pool.hpp"

using options::help_group_t;
using options::option_names_t;
using options::option_spec_t;

// Neither option has a default, so when one is not given its entry in the default map holds no
// values and optional_value returns none. The length and access rules that the help text states
// for the secret file are not checked by the declaration.
help_group_t build_authentication_options(std::vector<option_spec_t> *options_out) {
  help_group_t help{"Authentication options", {}};
  options_out->push_back(option_spec_t(option_names_t("--initial-password"), options::OPTIONAL_ONCE));
  help.entries.push_back({"--initial-password {auto | password}",
                          "sets an initial password for the \"admin\" user on a new server.  If set to auto, a random "
                          "password will be generated."});
  options_out->push_back(option_spec_t(option_names_t("--cluster-secret-file"), options::OPTIONAL_ONCE));
  help.entries.push_back({"--cluster-secret-file path",
                          "a file, readable only by its owner, holding the secret (at least 16 bytes) that every "
                          "server and proxy of the cluster shares; a peer that cannot prove it holds the same secret "
                          "is refused.  On create, a new random secret is written there when the file does not "
                          "exist."});
  return help;
}

// The builder declares the option and does not read the file. Given twice, the option collects two
// values and check_option_counts refuses it, so at most one file can be named.
help_group_t build_config_file_options(std::vector<option_spec_t> *options_out) {
  help_group_t help{"Configuration file options", {}};
  options_out->push_back(option_spec_t(option_names_t("--config-file"), options::OPTIONAL_ONCE));
  help.entries.push_back({"--config-file", "take options from a configuration file"});
  return help;
}

help_group_t build_cpu_options(std::vector<option_spec_t> *options_out) {
  help_group_t help{"CPU options", {}};
  // Both spellings share the key `--cores`, the first name, so `-c 2 --cores 4` counts as two
  // values and is refused. The processor count is turned into text because defaults are stored in
  // the same form as typed values.
  options_out->push_back(
      option_spec_t(option_names_t("--cores", "-c"), options::OPTIONAL_ONCE, std::to_string(get_cpu_count())));
  help.entries.push_back({"-c [ --cores ] n", "the number of cores to use"});
  return help;
}

help_group_t build_file_path_options(std::vector<option_spec_t> *options_out) {
  help_group_t help{"File path options", {}};
  options_out->push_back(option_spec_t(option_names_t("--directory", "-d"), options::OPTIONAL_ONCE, "quillmoor_data"));
  help.entries.push_back({"-d [ --directory ] path", "specify directory to store data and metadata"});
  // 64 lies within the 1 to 1000000 that read_io_threads accepts; a default outside that range
  // would be refused whenever the option is left out.
  options_out->push_back(option_spec_t(option_names_t("--io-threads"), options::OPTIONAL_ONCE, "64"));
  help.entries.push_back({"--io-threads n", "how many simultaneous I/O operations can happen at the same time"});
  // Left without a default so that read_cache_size can tell "not given" from an explicit `auto`,
  // which it reports as different results.
  options_out->push_back(option_spec_t(option_names_t("--cache-size"), options::OPTIONAL_ONCE));
  help.entries.push_back({"--cache-size mb", "total cache size (in megabytes) for the process. Can be 'auto'."});
  return help;
}

// Flags take no parameter: read_command_line stores an empty string for each occurrence, and
// option_present tells whether there is one. `-h -h` stores two, which is over the maximum of 1 in
// check_option_counts.
help_group_t build_help_options(std::vector<option_spec_t> *options_out) {
  help_group_t help{"Help options", {}};
  options_out->push_back(option_spec_t(option_names_t("--help", "-h"), options::OPTIONAL_FLAG));
  help.entries.push_back({"-h [ --help ]", "print this help"});
  options_out->push_back(option_spec_t(option_names_t("--version", "-v"), options::OPTIONAL_FLAG));
  help.entries.push_back({"-v [ --version ]", "print the version number of quillmoor"});
  return help;
}

help_group_t build_log_options(std::vector<option_spec_t> *options_out) {
  help_group_t help{"Log options", {}};
  // There is no default value here even though the help names one: install_log_file_from_options
  // puts `log_file` in the data directory, which this builder does not know.
  options_out->push_back(option_spec_t(option_names_t("--log-file"), options::OPTIONAL_ONCE));
  help.entries.push_back({"--log-file file", "specify the file to log to, defaults to 'log_file'"});
  // A negative flag: its absence leaves update checks on, and read_update_check returns false when
  // it is present.
  options_out->push_back(option_spec_t(option_names_t("--no-update-check"), options::OPTIONAL_FLAG));
  help.entries.push_back({"--no-update-check",
                          "disable checking for available updates.  Also turns off anonymous usage data collection."});
  return help;
}

// `join_required` affects the count range of `--join` alone; the other options and all the help
// entries are the same either way.
help_group_t build_network_options(bool join_required, std::vector<option_spec_t> *options_out) {
  help_group_t help{"Network options", {}};
  // A repeatable option keeps its values in the order typed, so `--bind a --bind b` yields a list
  // of two. Without a default the unused list is empty; the loopback rule of the help text is not
  // part of the declaration.
  options_out->push_back(option_spec_t(option_names_t("--bind"), options::OPTIONAL_REPEATABLE));
  help.entries.push_back({"--bind {all | addr}",
                          "add the address of a local interface to listen on when accepting connections, loopback "
                          "addresses are enabled by default. Can be overridden by the following three options."});
  // Empty unless given, which lets a reader fall back to the values of `--bind` as the help text
  // describes. The same holds for the driver and http forms below.
  options_out->push_back(option_spec_t(option_names_t("--bind-cluster"), options::OPTIONAL_REPEATABLE));
  help.entries.push_back(
      {"--bind-cluster {all | addr}", "override the behavior specified by --bind for cluster connections."});
  options_out->push_back(option_spec_t(option_names_t("--bind-driver"), options::OPTIONAL_REPEATABLE));
  help.entries.push_back(
      {"--bind-driver {all | addr}", "override the behavior specified by --bind for client driver connections."});
  options_out->push_back(option_spec_t(option_names_t("--bind-http"), options::OPTIONAL_REPEATABLE));
  help.entries.push_back(
      {"--bind-http {all | addr}", "override the behavior specified by --bind for web console connections."});
  options_out->push_back(option_spec_t(option_names_t("--no-default-bind"), options::OPTIONAL_FLAG));
  help.entries.push_back({"--no-default-bind", "disable automatic listening on loopback addresses"});

  // Port defaults are strings like typed values. single_int_value can turn them into numbers, but
  // it checks for a 32-bit integer and not for a port range.
  options_out->push_back(option_spec_t(option_names_t("--cluster-port"), options::OPTIONAL_ONCE, "29015"));
  help.entries.push_back({"--cluster-port port", "port for receiving connections from other servers"});
  // Accepted, but not shown in the help.
  options_out->push_back(option_spec_t(option_names_t("--client-port"), options::OPTIONAL_ONCE, "0"));
  options_out->push_back(option_spec_t(option_names_t("--driver-port"), options::OPTIONAL_ONCE, "28015"));
  help.entries.push_back({"--driver-port port", "port for quillmoor protocol client drivers"});
  // A negative offset cannot be typed on the command line: read_command_line takes a following
  // argument that starts with a dash as a missing parameter, so `-o -5` is refused.
  options_out->push_back(option_spec_t(option_names_t("--port-offset", "-o"), options::OPTIONAL_ONCE, "0"));
  help.entries.push_back({"-o [ --port-offset ] offset", "all ports used locally will have this value added"});

  // A required option gets no entry in the default map, so leaving it out makes
  // check_option_counts throw "must be specified". The optional form gets an empty entry, which
  // passes with a count of 0.
  options_out->push_back(option_spec_t(option_names_t("--join", "-j"),
                                       join_required ? options::REQUIRED_REPEATABLE : options::OPTIONAL_REPEATABLE));
  help.entries.push_back({"-j [ --join ] host[:port]", "host and port of a quillmoor server to connect to"});
  // Without a default, read_quql_http_proxy can return an empty string for "no proxy". The port
  // named in the help text is not filled in here.
  options_out->push_back(option_spec_t(option_names_t("--quql-http-proxy"), options::OPTIONAL_ONCE));
  help.entries.push_back({"--quql-http-proxy [protocol://]host[:port]",
                          "HTTP proxy to use for performing `r.http(...)` queries, default port is 1080"});
  options_out->push_back(option_spec_t(option_names_t("--quql-http-allow-local"), options::OPTIONAL_FLAG));
  help.entries.push_back({"--quql-http-allow-local",
                          "let `r.http(...)` queries reach loopback, link-local and unspecified addresses, and so "
                          "the other services of this machine; this server's own ports stay out of reach"});
  options_out->push_back(option_spec_t(option_names_t("--canonical-address"), options::OPTIONAL_REPEATABLE));
  help.entries.push_back({"--canonical-address addr",
                          "address that other quillmoor instances will use to connect to us, can be specified "
                          "multiple times"});
  // With no value read_join_delay returns none, a result that a numeric default would make
  // impossible to reach.
  options_out->push_back(option_spec_t(option_names_t("--join-delay"), options::OPTIONAL_ONCE));
  help.entries.push_back({"--join-delay seconds",
                          "hold the TCP connection open for these many seconds before joining with another server"});
  // 86400 is 24 * 60 * 60 seconds, the 24 hours of the help text; change the two together.
  options_out->push_back(option_spec_t(option_names_t("--cluster-reconnect-timeout"), options::OPTIONAL_ONCE, "86400"));
  help.entries.push_back({"--cluster-reconnect-timeout seconds",
                          "maximum number of seconds to attempt reconnecting to a server before giving up, the "
                          "default is 24 hours"});
  // The default cannot be a fixed string because it follows the open file limit, which
  // read_max_client_connections receives as an argument. With a limit of 1024 it is (1024 - 256) /
  // 2 = 384; with 300 the half is 22 and the floor of 64 applies.
  options_out->push_back(option_spec_t(option_names_t("--max-client-connections"), options::OPTIONAL_ONCE));
  help.entries.push_back({"--max-client-connections n",
                          "the most client connections that the driver port and the http port each keep open; a "
                          "connection past it is closed at once. The default is half of the open file limit less "
                          "256"});
  return help;
}

help_group_t build_server_options(std::vector<option_spec_t> *options_out) {
  help_group_t help{"Server options", {}};
  // When the name is absent, read_server_name supplies the default server name, so none is
  // declared here.
  options_out->push_back(option_spec_t(option_names_t("--server-name", "-n"), options::OPTIONAL_ONCE));
  help.entries.push_back({"-n [ --server-name ] arg",
                          "the name for this server (as will appear in the metadata).  If not specified, one will be "
                          "generated from the hostname and a random alphanumeric string."});
  // The typed tags are not the whole set: read_server_tags adds `default`, so an empty list still
  // gives one tag.
  options_out->push_back(option_spec_t(option_names_t("--server-tag", "-t"), options::OPTIONAL_REPEATABLE));
  help.entries.push_back({"-t [ --server-tag ] arg", "a tag for this server. Can be specified multiple times."});
  return help;
}

help_group_t build_service_options(std::vector<option_spec_t> *options_out) {
  help_group_t help{"Service options", {}};
  options_out->push_back(option_spec_t(option_names_t("--pid-file"), options::OPTIONAL_ONCE));
  help.entries.push_back({"--pid-file path", "a file in which to write the process id when the process is running"});
  options_out->push_back(option_spec_t(option_names_t("--daemon"), options::OPTIONAL_FLAG));
  help.entries.push_back({"--daemon", "daemonize this quillmoor process"});
  return help;
}

// Nothing is appended to the option list, hence the unnamed parameter; the signature matches the
// other builders so that the set builders can call it in the same way.
help_group_t build_set_user_group_options(std::vector<option_spec_t> *) {
  return help_group_t{"Set User/Group options", {}};
}

help_group_t build_web_options(std::vector<option_spec_t> *options_out) {
  help_group_t help{"Web options", {}};
  // Without the option read_web_assets_path returns an empty string; a default path here would
  // instead have to exist on each machine.
  options_out->push_back(option_spec_t(option_names_t("--web-static-directory"), options::OPTIONAL_ONCE));
  help.entries.push_back(
      {"--web-static-directory directory", "the directory containing web resources for the http interface"});
  options_out->push_back(option_spec_t(option_names_t("--http-port"), options::OPTIONAL_ONCE, "8080"));
  help.entries.push_back({"--http-port port", "port for web administration console"});
  // Wins over `--web-static-directory`: with both given, read_web_assets_path returns an empty
  // string.
  options_out->push_back(option_spec_t(option_names_t("--no-http-admin"), options::OPTIONAL_FLAG));
  help.entries.push_back({"--no-http-admin", "disable web administration console"});
  return help;
}

// Options of groups left out are refused, not ignored: with no network, web, CPU or service group
// in the list, `--bind` or `--cores` given to `create` is an unrecognised option.
void build_create_options(std::vector<help_group_t> *help_out, std::vector<option_spec_t> *options_out) {
  help_out->push_back(build_file_path_options(options_out));
  help_out->push_back(build_server_options(options_out));
  help_out->push_back(build_authentication_options(options_out));
  help_out->push_back(build_set_user_group_options(options_out));
  help_out->push_back(build_help_options(options_out));
  help_out->push_back(build_log_options(options_out));
  help_out->push_back(build_config_file_options(options_out));
}

// The server group is absent, so `--server-name` and `--server-tag` are refused here. Passing
// `false` lets a server start without a `--join`.
void build_serve_options(std::vector<help_group_t> *help_out, std::vector<option_spec_t> *options_out) {
  help_out->push_back(build_file_path_options(options_out));
  help_out->push_back(build_network_options(false, options_out));
  help_out->push_back(build_authentication_options(options_out));
  help_out->push_back(build_web_options(options_out));
  help_out->push_back(build_cpu_options(options_out));
  help_out->push_back(build_service_options(options_out));
  help_out->push_back(build_set_user_group_options(options_out));
  help_out->push_back(build_help_options(options_out));
  help_out->push_back(build_log_options(options_out));
  help_out->push_back(build_config_file_options(options_out));
}

// Passing `true` makes `--join` mandatory. The file path, server and CPU groups are left out, so
// code that runs for a proxy must not ask for `--directory` or `--cores` with single_value, which
// throws std::logic_error for a name the map lacks.
void build_proxy_options(std::vector<help_group_t> *help_out, std::vector<option_spec_t> *options_out) {
  help_out->push_back(build_network_options(true, options_out));
  help_out->push_back(build_authentication_options(options_out));
  help_out->push_back(build_web_options(options_out));
  help_out->push_back(build_service_options(options_out));
  help_out->push_back(build_set_user_group_options(options_out));
  help_out->push_back(build_help_options(options_out));
  help_out->push_back(build_log_options(options_out));
  help_out->push_back(build_config_file_options(options_out));
}

// Holds the groups of both `create` and `serve`, so an option accepted by either is accepted here.
// A group added to one of those has to be added here too for that to stay true.
void build_default_run_options(std::vector<help_group_t> *help_out, std::vector<option_spec_t> *options_out) {
  help_out->push_back(build_file_path_options(options_out));
  help_out->push_back(build_server_options(options_out));
  help_out->push_back(build_network_options(false, options_out));
  help_out->push_back(build_authentication_options(options_out));
  help_out->push_back(build_web_options(options_out));
  help_out->push_back(build_cpu_options(options_out));
  help_out->push_back(build_service_options(options_out));
  help_out->push_back(build_set_user_group_options(options_out));
  help_out->push_back(build_help_options(options_out));
  help_out->push_back(build_log_options(options_out));
  help_out->push_back(build_config_file_options(options_out));
}
