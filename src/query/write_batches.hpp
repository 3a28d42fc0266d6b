#pragma once
// How a batched write is cut into the writes sent to a table's shards: 128 rows a write, except that a remainder of
// 129 to 255 rows is split into two nearly equal writes (the second takes the odd row), so that no write is tiny
// while its neighbour is full.

#include <stddef.h>

#include <vector>

#include "base/errors.hpp"

template <class T>
std::vector<std::vector<T>> split_into_batches(const std::vector<T> &v) {
  static constexpr size_t max_batch = 128;
  std::vector<std::vector<T>> batches;
  batches.reserve((v.size() + max_batch - 1) / max_batch);
  size_t i = 0;
  while (i < v.size()) {
    const size_t remaining = v.size() - i;
    size_t step = max_batch;
    if (remaining < max_batch) {
      step = remaining;
    } else if (remaining > max_batch && remaining < 2 * max_batch) {
      step = remaining / 2;
    }
    guarantee(step != 0);
    batches.emplace_back(v.begin() + i, v.begin() + i + step);
    i += step;
  }
  guarantee(i == v.size());
  return batches;
}
