/*
 * Prints the banner through %s, so percent signs in it stay literal.
 */
#include "startup/version_message.hpp"

#include <stdio.h>

#include "base/version.hpp"

void print_version_message() { printf("%s\n", QUILLMOOR_VERSION_BANNER); }
