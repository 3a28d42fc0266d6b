#pragma once
// Replacing the running process with another program found along the search path.

#include <string>
#include <vector>

// Replaces the process image with the executable `name`, looked up in the directories of PATH the way a shell
// would, and hands it `args` as its argument vector (args[0] is what the program sees as its own name). No shell
// is involved: each argument reaches the program unchanged. Returns only on failure, with the errno value.
int os_exec_program(const std::string &name, const std::vector<std::string> &args);
