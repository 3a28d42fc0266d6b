#pragma once
// The backup-tool subcommands `export`, `import`, `dump`, `restore` and `index-rebuild`. Separate executables serve
// them; the server only replaces itself with the tool, or asks the tool for its help. Every function here returns
// only when the tool could not be started, after saying so on standard error, and then gives exit status 1.

#include <string>
#include <vector>

enum class external_tool_t { DUMP, EXPORT, IMPORT, RESTORE, INDEX_REBUILD };

// Replaces the process with the executable `name` found along PATH, handing it `args` (args[0] is the name the tool
// sees as its own). Returns only on failure, after writing the reason and how to install the tools to standard
// error.
void run_backup_script(const std::string &name, const std::vector<std::string> &args);

// Runs the tool as "<tool> --help".
int help_external_tool(external_tool_t tool);

// Runs the tool with the process's arguments from the subcommand word on: the word becomes the tool's first
// argument and the user's further arguments follow unchanged.
int launch_external_tool(external_tool_t tool, int argc, char *argv[]);

// The subcommands, called with the whole command line (argv[1] is the subcommand word).
int main_export(int argc, char *argv[]);
int main_import(int argc, char *argv[]);
int main_dump(int argc, char *argv[]);
int main_restore(int argc, char *argv[]);
int main_index_rebuild(int argc, char *argv[]);

// Their help, printed by the tools themselves.
int help_export();
int help_import();
int help_dump();
int help_restore();
int help_index_rebuild();
