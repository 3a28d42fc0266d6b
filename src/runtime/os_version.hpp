#pragma once
// The version of the running operating system, as the start-up log shows it.

#include <string>

// The kernel's version numbers (missing parts are 0) and its name, such as "Linux".
void os_kernel_version(int *major_out, int *minor_out, int *patch_out, std::string *name_out);
