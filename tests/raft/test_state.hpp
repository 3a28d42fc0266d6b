/*
 * Keeps the values of the applied changes in order of application, and gives both a single change
 * and the whole state an equality and a serialized form, so that tests can compare and store them.
 */
#pragma once
// A small replicated state for the Raft tests: a list of numbers, each change appending one.

#include <stdint.h>

#include <vector>

#include "base/archive/archive.hpp"
#include "base/archive/stl_types.hpp"

namespace raft_test {

class test_state_t {
 public:
  struct change_t {
    int32_t value = 0;
    bool operator==(const change_t &) const = default;
  };

  void apply_change(const change_t &c) { values.push_back(c.value); }
  // Order and repeats count: changes 1 then 2 give {1, 2}, which differs from {2, 1} and {1, 2,
  // 2}.
  bool operator==(const test_state_t &) const = default;

  std::vector<int32_t> values;
};

template <cluster_version_t W>
void serialize(write_message_t *wm, const test_state_t::change_t &c) {
  serialize<W>(wm, c.value);
}
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, test_state_t::change_t *c) {
  return deserialize<W>(s, &c->value);
}
template <cluster_version_t W>
void serialize(write_message_t *wm, const test_state_t &st) {
  serialize<W>(wm, st.values);
}
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, test_state_t *st) {
  return deserialize<W>(s, &st->values);
}

}  // namespace raft_test
