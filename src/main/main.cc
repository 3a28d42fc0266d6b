// The quillmoor executable's entry point: process-wide start-up, worker mode, then dispatch on the first command-line word to
// a subcommand, whose result becomes the exit status.

#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include "core/crypto/initialization.hpp"
#include "core/global_startup.hpp"
#include "extproc/extproc_spawner.hpp"
#include "startup/command_line.hpp"
#include "startup/external_tools.hpp"
#include "startup/help.hpp"
#include "startup/version_message.hpp"

namespace {

// The backup tools print their own help; when a tool cannot be started, its launcher's failure status is kept.
int print_help(int argc, char *argv[]) {
  if (argc == 2) {
    help_porcelain();
    return 0;
  }
  if (argc == 3) {
    const std::string subcommand = argv[2];
    if (subcommand == "create") {
      help_create();
    } else if (subcommand == "serve") {
      help_serve();
    } else if (subcommand == "proxy") {
      help_proxy();
    } else if (subcommand == "export") {
      return help_export();
    } else if (subcommand == "import") {
      return help_import();
    } else if (subcommand == "dump") {
      return help_dump();
    } else if (subcommand == "restore") {
      return help_restore();
    } else if (subcommand == "index-rebuild") {
      return help_index_rebuild();
    } else {
      printf("ERROR: No help for '%s'\n", argv[2]);
      return 1;
    }
    return 0;
  }
  printf("ERROR: Too many parameters to 'quillmoor help'.  Try 'quillmoor help [subcommand]'.\n");
  return 1;
}

int dispatch(int argc, char *argv[]) {
  const std::set<std::string> flag_words = {"--version", "-v", "--help", "-h"};
  if (argc == 1 || (argv[1][0] == '-' && flag_words.count(argv[1]) == 0))
    return main_porcelain(argc, argv);

  const std::string word = argv[1];
  if (word == "create")
    return main_create(argc, argv);
  if (word == "serve")
    return main_serve(argc, argv);
  if (word == "proxy")
    return main_proxy(argc, argv);
  if (word == "export")
    return main_export(argc, argv);
  if (word == "import")
    return main_import(argc, argv);
  if (word == "dump")
    return main_dump(argc, argv);
  if (word == "restore")
    return main_restore(argc, argv);
  if (word == "index-rebuild")
    return main_index_rebuild(argc, argv);
  if (word == "--version" || word == "-v") {
    if (argc != 2)
      printf("WARNING: Ignoring extra parameters after '%s'.", argv[1]);
    print_version_message();
    return 0;
  }
  if (word == "help" || word == "-h" || word == "--help")
    return print_help(argc, argv);
  printf("ERROR: Unrecognized subcommand '%s'. Try 'quillmoor help'.\n", argv[1]);
  return 1;
}

}  // namespace

int main(int argc, char *argv[]) {
  global_startup_t startup;
  // A worker serves its jobs and ends here.
  extproc_worker_mode_entry(argc, argv);
  crypto::initialise_openssl crypto_initialization;
  extproc_spawner_t spawner;
  return dispatch(argc, argv);
}
