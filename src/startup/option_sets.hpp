#pragma once
// The option groups of the command line and the configuration file, and the option set of each subcommand. A group
// builder appends its options to the subcommand's option list and returns the group's help; a set builder appends
// its groups in a fixed order, which is also the order of the help groups.

#include <vector>

#include "startup/help_layout.hpp"
#include "startup/options.hpp"

options::help_group_t build_authentication_options(std::vector<options::option_spec_t> *options_out);
options::help_group_t build_config_file_options(std::vector<options::option_spec_t> *options_out);
// The default of `--cores` is the processor count at the time of the call.
options::help_group_t build_cpu_options(std::vector<options::option_spec_t> *options_out);
options::help_group_t build_file_path_options(std::vector<options::option_spec_t> *options_out);
options::help_group_t build_help_options(std::vector<options::option_spec_t> *options_out);
options::help_group_t build_log_options(std::vector<options::option_spec_t> *options_out);
// `join_required` makes `--join` an option that must be given at least once.
options::help_group_t build_network_options(bool join_required, std::vector<options::option_spec_t> *options_out);
options::help_group_t build_server_options(std::vector<options::option_spec_t> *options_out);
options::help_group_t build_service_options(std::vector<options::option_spec_t> *options_out);
// A title without options.
options::help_group_t build_set_user_group_options(std::vector<options::option_spec_t> *options_out);
options::help_group_t build_web_options(std::vector<options::option_spec_t> *options_out);

// The subcommands' option sets: `create`, `serve`, `proxy` and the run without a subcommand.
void build_create_options(std::vector<options::help_group_t> *help_out,
                          std::vector<options::option_spec_t> *options_out);
void build_serve_options(std::vector<options::help_group_t> *help_out,
                         std::vector<options::option_spec_t> *options_out);
void build_proxy_options(std::vector<options::help_group_t> *help_out,
                         std::vector<options::option_spec_t> *options_out);
void build_default_run_options(std::vector<options::help_group_t> *help_out,
                               std::vector<options::option_spec_t> *options_out);
