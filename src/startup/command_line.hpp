#pragma once
// The entry points of the subcommands that run a server process (`create`, `serve`, `proxy` and the run without a
// subcommand), called by the dispatcher with the whole command line; each returns the exit status, 0 or 1. They
// read the options in three layers (command line over configuration file over defaults), answer --help and
// --version, check and derive every setting, take the data-directory lock, install the log file and the
// process-id file, and run the subcommand's body in the thread pool.

#include <string>
#include <vector>

#include "startup/help_layout.hpp"
#include "startup/options.hpp"

int main_create(int argc, char *argv[]);
int main_serve(int argc, char *argv[]);
int main_proxy(int argc, char *argv[]);
int main_porcelain(int argc, char *argv[]);

// The options of the given arguments: the command line, over the file that --config-file on the command line
// names, over the defaults.
options::option_map_t gather_subcommand_options(int argc, const char *const *argv,
                                                const std::vector<options::option_spec_t> &specs);

// --help calls the help printer, else --version prints the version line; true when either answered.
bool answer_help_or_version(const options::option_map_t &opts, void (*help_printer)());

// "Error in <source>: <message>" on standard error.
void print_option_error(const options::option_error_t &error);

// The same, followed by a "Usage" block for the first entry of each help group whose syntax names the option.
void print_named_option_error(const options::named_error_t &error, const std::vector<options::help_group_t> &help);

// The process's arguments with the value that follows each --initial-password replaced by a placeholder.
std::vector<std::string> command_line_for_display(int argc, const char *const *argv);

// Overwrites, in the process's own argument memory, the value that follows each --initial-password, so that other
// local users cannot read it from the process list.
void scrub_initial_password_arguments(int argc, char *argv[]);
