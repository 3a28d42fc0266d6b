#pragma once
// Whole-file reads, the data directory's temporary directory and recursive removal.

#include <string>

#include "base/base_path.hpp"

// Reads the whole file; false when it cannot be opened or read.
bool blocking_read_file(const char *path, std::string *contents_out);
// The same for files that must be readable.
std::string read_file(const char *path);

// Makes "<data directory>/tmp" an empty directory this process may use, and returns its path.
base_path_t create_temporary_directory(const base_path_t &base_path);

// Removes a directory and everything below it; symbolic links are removed, never followed.
void remove_directory_recursive(const char *path);
