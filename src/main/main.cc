// The quillmoor executable's entry point.

#include <stdio.h>
#include <string.h>

#include "clustering/administration/main/version_message.hpp"
#include "global_startup.hpp"

int main(int argc, char *argv[]) {
  global_startup_t startup;

  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    print_version_message();
    return 0;
  }
  fprintf(stderr, "quillmoor: unrecognized command line; 'quillmoor --version' prints the version.\n");
  return 1;
}
