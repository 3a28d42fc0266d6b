#pragma once
// Unbuffered writes to the console and to append-only files, one write call per line, for the log writers.

#include <stddef.h>
#include <sys/types.h>

#include <string>

#include "base/os/io_utils.hpp"

enum class console_stream_t { out, err };

// One write call; returns the count written, or -1 with errno set.
ssize_t os_write_console(console_stream_t stream, const char *data, size_t size);
ssize_t os_write_fd(int fd, const char *data, size_t size);

// Opens the file for appending only, creating it when missing (readable and writable by its owner only); returns 0
// or an errno value.
int os_open_append_only(const std::string &path, scoped_fd_t *fd_out);
