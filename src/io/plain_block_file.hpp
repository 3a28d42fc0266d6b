#pragma once
// A file read and written with plain blocking calls at given offsets, each write made durable by a data sync: the
// baseline against which the storage benchmark measures what the disk stack and the block store add.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "base/os/io_utils.hpp"

class plain_block_file_t {
 public:
  plain_block_file_t() {}
  plain_block_file_t(const plain_block_file_t &) = delete;
  plain_block_file_t &operator=(const plain_block_file_t &) = delete;

  // Opens the file for reading and writing, creating or emptying it: 0 or an errno value.
  int create(const std::string &path);

  // Writes all n bytes at offset, then syncs the file's data to the device: 0 or an errno value.
  int write_durably(int64_t offset, const void *buf, size_t n);
  // Reads all n bytes at offset: 0, an errno value, or EIO when the file ends first.
  int read(int64_t offset, void *buf, size_t n);

 private:
  scoped_fd_t fd_;
};
