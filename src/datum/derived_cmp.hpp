#pragma once
// Three-way comparison by the natural order of strings (unsigned bytes, a proper prefix first), doubles, integers
// and booleans: -1, 0 or 1.

#include <stdint.h>

#include <string>

namespace ql {

inline int derived_cmp(const std::string &a, const std::string &b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

template <class T>
int derived_cmp(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace ql
