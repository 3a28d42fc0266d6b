// Computing the read-ahead window of a data-block read.

#include "serializer/log/data_block_manager_read_ahead.hpp"

#include <algorithm>

#include "base/errors.hpp"
#include "serializer_types/types.hpp"

// Takes the aligned read-ahead span that holds the block's start, clips it to the extent, then
// moves both ends forward to block boundaries. A block that begins before the span is therefore
// left out, while one that crosses its end is taken whole.
std::pair<int64_t, int64_t> read_ahead_window(int64_t block_offset, uint32_t ser_block_size, int64_t extent_size,
                                              int64_t read_ahead_size, const std::vector<uint32_t> &boundaries) {
  guarantee(!boundaries.empty());
  guarantee(ser_block_size > 0);
  guarantee(boundaries.back() <= extent_size);

  const int64_t extent = block_offset - block_offset % extent_size;
  int64_t raw_start = block_offset - block_offset % read_ahead_size;
  int64_t raw_end = raw_start + read_ahead_size;
  // Without this clamp `raw_start - extent` could be negative and turn into a huge offset when
  // cast to unsigned below.
  raw_start = std::max(raw_start, extent);
  raw_end = std::min(raw_end, extent + extent_size);

  // The last boundary is the end of the last block; the window can end there but never start there.
  const std::vector<uint32_t>::const_iterator last = boundaries.end() - 1;
  const std::vector<uint32_t>::const_iterator beg_it =
      std::lower_bound(boundaries.begin(), last, static_cast<uint64_t>(raw_start - extent),
                       [](uint32_t boundary, uint64_t value) { return boundary < value; });
  // With boundaries 0, 131000, 135000 and a span of 0 to 131072, no block start reaches 131072, so
  // this yields `last` and the window ends at 135000.
  const std::vector<uint32_t>::const_iterator end_it =
      std::lower_bound(boundaries.begin(), last, static_cast<uint64_t>(raw_end - extent),
                       [](uint32_t boundary, uint64_t value) { return boundary < value; });
  guarantee(beg_it < end_it);

  int64_t beg_ret = extent + *beg_it;
  int64_t end_ret = extent + *end_it;
  guarantee(beg_ret <= block_offset);
  guarantee(end_ret >= block_offset + ser_block_size);
  guarantee(end_ret <= extent + extent_size);

  beg_ret -= beg_ret % DEVICE_BLOCK_SIZE;
  end_ret = static_cast<int64_t>(device_block_aligned(static_cast<uint64_t>(end_ret)));
  return std::make_pair(beg_ret, end_ret);
}
