#pragma once
// Grouped results: one value per group key, the key order putting the group of ungrouped data (the empty key)
// first. The results of range reads on shards and of the terminals run over them are grouped; grouped datums with a
// shared count are what a GROUPED_DATA value holds.

#include <map>

#include "base/containers/counted.hpp"
#include "datum/datum.hpp"

namespace ql {

template <class T>
class grouped_t {
 public:
  grouped_t() = default;
  // Declared, since the virtual destructor would leave a move to copy the groups.
  grouped_t(const grouped_t &) = default;
  grouped_t(grouped_t &&) = default;
  grouped_t &operator=(const grouped_t &) = default;
  grouped_t &operator=(grouped_t &&) = default;
  virtual ~grouped_t() {}

  std::map<datum_t, T> m;
};

// Shared between threads, so counted atomically.
class grouped_data_t : public grouped_t<datum_t>, public slow_atomic_countable_t<grouped_data_t> {};

}  // namespace ql
