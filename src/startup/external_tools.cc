/*
 * Runs the backup subcommands by replacing the server process with a separate tool. The main_ and
 * help_ entry points each pick an external_tool_t, which is mapped to an executable name, and both
 * routes end in run_backup_script. A successful exec does not come back, so whatever follows it is
 * the failure path: advice on standard error, then status 1 from the caller.
 */
#include "startup/external_tools.hpp"

#include <stdio.h>

#include "base/errors.hpp"
#include "base/utils.hpp"
#include "runtime/exec_program.hpp"

namespace {

// The switch has no default: an enumerator added without a case of its own falls through to
// unreachable().
const char *external_tool_executable(external_tool_t tool) {
  switch (tool) {
    case external_tool_t::DUMP:
      return "quillmoor-dump";
    case external_tool_t::EXPORT:
      return "quillmoor-export";
    case external_tool_t::IMPORT:
      return "quillmoor-import";
    case external_tool_t::RESTORE:
      return "quillmoor-restore";
    case external_tool_t::INDEX_REBUILD:
      return "quillmoor-index-rebuild";
  }
  unreachable();
}

}  // namespace

void run_backup_script(const std::string &name, const std::vector<std::string> &args) {
  // Coming back at all means failure. The reason is the returned number rather than errno, which
  // later calls could overwrite.
  int err = os_exec_program(name, args);
  fprintf(stderr, "Error when launching '%s': %s\n", name.c_str(), errno_string(err).c_str());
  fprintf(stderr, "The %s command depends on the Quillmoor Python driver, which must be installed.\n", name.c_str());
  fputs(
      "If the Python driver is already installed, make sure that the PATH environment variable\n"
      "includes the location of the backup scripts, and that the current user has permission to\n"
      "access and run the scripts.\n"
      "Instructions for installing the Quillmoor Python driver are available here:\n"
      "https://quillmoor.org/python-driver/\n",
      stderr);
}

int help_external_tool(external_tool_t tool) {
  const char *name = external_tool_executable(tool);
  run_backup_script(name, {name, "--help"});
  return 1;
}

int launch_external_tool(external_tool_t tool, int argc, char *argv[]) {
  std::vector<std::string> args;
  // Starts at 1 to drop the server's own name: 'quillmoor export -c host' hands over "export",
  // "-c", "host", so the tool sees the subcommand word as its name.
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  run_backup_script(external_tool_executable(tool), args);
  return 1;
}

int main_export(int argc, char *argv[]) { return launch_external_tool(external_tool_t::EXPORT, argc, argv); }
int main_import(int argc, char *argv[]) { return launch_external_tool(external_tool_t::IMPORT, argc, argv); }
int main_dump(int argc, char *argv[]) { return launch_external_tool(external_tool_t::DUMP, argc, argv); }
int main_restore(int argc, char *argv[]) { return launch_external_tool(external_tool_t::RESTORE, argc, argv); }
int main_index_rebuild(int argc, char *argv[]) {
  return launch_external_tool(external_tool_t::INDEX_REBUILD, argc, argv);
}

int help_export() { return help_external_tool(external_tool_t::EXPORT); }
int help_import() { return help_external_tool(external_tool_t::IMPORT); }
int help_dump() { return help_external_tool(external_tool_t::DUMP); }
int help_restore() { return help_external_tool(external_tool_t::RESTORE); }
int help_index_rebuild() { return help_external_tool(external_tool_t::INDEX_REBUILD); }
