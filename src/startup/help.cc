/*
 * Prints help texts built from the same option sets that describe the subcommands' options. A
 * builder function fills the help groups, render_help lays them out, and the result goes to
 * standard output after an introduction. The run without a subcommand also gets a list of the
 * subcommands.
 */
#include "startup/help.hpp"

#include <stdio.h>

#include <string>
#include <vector>

#include "startup/help_layout.hpp"
#include "startup/option_sets.hpp"

namespace {

typedef void (*set_builder_t)(std::vector<options::help_group_t> *, std::vector<options::option_spec_t> *);

// The builder fills the help groups and the option specifications together; only the groups are
// needed here, so the specifications are dropped.
std::string render_set_help(set_builder_t build_set) {
  std::vector<options::help_group_t> help;
  std::vector<options::option_spec_t> specs;
  build_set(&help, &specs);
  return options::render_help(help);
}

// Nothing is put between the two parts, so the introduction must end with its own newline. fputs
// rather than printf keeps a percent sign in a description literal.
void print_help(const char *introduction, set_builder_t build_set) {
  fputs(introduction, stdout);
  fputs(render_set_help(build_set).c_str(), stdout);
}

}  // namespace

void help_porcelain() {
  std::string text =
      "Running 'quillmoor' will create a new data directory or use an existing one,\n"
      "  and serve as a Quillmoor server.\n";
  // The rendered groups already end with an empty line; the newline that opens the next piece adds
  // a second one.
  text += render_set_help(&build_default_run_options);
  text +=
      "\n"
      "There are a number of subcommands for more specific tasks:\n"
      "    'quillmoor create': prepare files on disk for a new server instance\n"
      "    'quillmoor serve': use an existing data directory to host data and serve queries\n"
      "    'quillmoor proxy': serve queries from an existing cluster but don't host data\n"
      "    'quillmoor export': export data from an existing cluster into a file or directory\n"
      "    'quillmoor import': import data from from a file or directory into an existing cluster\n"
      "    'quillmoor dump': export and compress data from an existing cluster\n"
      "    'quillmoor restore': import compressed data into an existing cluster\n"
      "    'quillmoor index-rebuild': rebuild outdated secondary indexes\n"
      "\n"
      "For more information, run 'quillmoor help [subcommand]'.\n";
  fputs(text.c_str(), stdout);
}

void help_create() {
  print_help(
      "'quillmoor create' is used to prepare a directory to act as the storage location for a Quillmoor "
      "server.\n",
      &build_create_options);
}

void help_serve() {
  print_help("'quillmoor serve' is the actual process for a Quillmoor server.\n", &build_serve_options);
}

void help_proxy() {
  print_help("'quillmoor proxy' serves as a proxy to an existing Quillmoor cluster.\n", &build_proxy_options);
}
