#pragma once
// A value alone on its cache line, so that slots of neighbouring threads in an array never share a line.

#include <stddef.h>

constexpr size_t cache_line_size = 64;

template <class value_t>
struct alignas(cache_line_size) cache_line_padded_t {
  value_t value{};
};
