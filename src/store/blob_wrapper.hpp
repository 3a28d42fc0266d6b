#pragma once
// Read access to a row value's blob. Index entries hold copies of their row's reference, so several leaves may
// point at one blob: the wrapper refuses write access.

#include <functional>

#include "buffer_cache/alt.hpp"
#include "buffer_cache/blob.hpp"

class blob_wrapper_t {
 public:
  blob_wrapper_t(block_size_t block_size, char *ref, int maxreflen);

  int64_t value_size() const { return blob_.value_size(); }
  // Acquires the whole value; mode must be read.
  void expose_all(buf_parent_t parent, access_t mode, buffer_group_t *buffer_group_out,
                  blob_acquisition_t *acq_group_out);
  // Hands `read` a stream of the whole value while its bytes are held.
  void read_all(buf_parent_t parent, const std::function<void(read_stream_t *)> &read) { blob_.read_all(parent, read); }
  // read_all when it would not wait for a block; else false, with nothing read.
  bool read_all_at_once(buf_parent_t parent, const std::function<void(read_stream_t *)> &read) {
    return blob_.read_all_at_once(parent, read);
  }

 private:
  blob_t blob_;
};
