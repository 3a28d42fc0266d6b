#pragma once
// The window of a data-block read that reads ahead: whole blocks around the wanted one, inside its extent and inside
// the read-ahead-sized span that holds the wanted block's start, widened to 512-byte multiples.

#include <stdint.h>

#include <utility>
#include <vector>

// The span that one read-ahead read covers at most (plus the end of a block that crosses its end).
constexpr int64_t DATA_BLOCK_READ_AHEAD_SIZE = 131072;

// boundaries: the relative offsets of the extent's blocks in order, then the end of the last block. Returns the
// window's absolute (start, end).
std::pair<int64_t, int64_t> read_ahead_window(int64_t block_offset, uint32_t ser_block_size, int64_t extent_size,
                                              int64_t read_ahead_size, const std::vector<uint32_t> &boundaries);
