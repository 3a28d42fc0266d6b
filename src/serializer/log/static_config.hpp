#pragma once
// The static configuration of a data file, fixed at creation and kept in its static header: the block size and
// the extent size. Every file made here uses 4096-byte blocks in 2 MiB extents.

#include <stdint.h>

struct log_serializer_on_disk_static_config_t {
  static constexpr uint64_t DEFAULT_BLOCK_SIZE = 4096;
  static constexpr uint64_t DEFAULT_EXTENT_SIZE = 2097152;

  uint64_t block_size_;
  uint64_t extent_size_;

  uint64_t block_size() const { return block_size_; }
  uint64_t extent_size() const { return extent_size_; }
};

static_assert(sizeof(log_serializer_on_disk_static_config_t) == 16);

inline log_serializer_on_disk_static_config_t default_static_config() {
  return log_serializer_on_disk_static_config_t{log_serializer_on_disk_static_config_t::DEFAULT_BLOCK_SIZE,
                                                log_serializer_on_disk_static_config_t::DEFAULT_EXTENT_SIZE};
}

// The settings of an open store that may differ between openings.
struct log_serializer_dynamic_config_t {
  // Whether blocks near a block that is read are read with it and offered to the caches.
  bool read_ahead = true;
};
