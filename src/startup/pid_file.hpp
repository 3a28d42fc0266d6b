#pragma once
// The process-id file (--pid-file): refused when the file exists or its directory is not writable, written once
// with the decimal process id, and removed when the process exits normally. Each function returns 0 on success and
// 1 on failure, after logging why.

#include <string>

#include "startup/options.hpp"

int verify_pid_file_path(const std::string &path);

// verify_pid_file_path on a non-empty --pid-file value; success when there is none.
int verify_pid_file_option(const options::option_map_t &opts);

// Creates the file (it must be new: an existing entry at the path, a symbolic link included, is refused), writes
// the process id without a line end and arranges its removal at exit.
int create_pid_file(const std::string &path);

// create_pid_file on a non-empty --pid-file value; success when there is none.
int create_pid_file_from_options(const options::option_map_t &opts);

// Deletes the file this process wrote, if any; registered as an exit handler by create_pid_file.
void remove_pid_file_at_exit();
