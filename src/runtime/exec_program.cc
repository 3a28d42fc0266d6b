#include "runtime/exec_program.hpp"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

int os_exec_program(const std::string &name, const std::vector<std::string> &args) {
  std::vector<char *> argv;
  argv.reserve(args.size() + 1);
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  // What the process buffered so far would vanish with its image.
  fflush(stdout);
  fflush(stderr);
  execvp(name.c_str(), argv.data());
  return errno;
}
