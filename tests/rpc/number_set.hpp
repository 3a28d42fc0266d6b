#pragma once
// Test helper: a set of numbers joined by union, the simplest join-semilattice, with its archive form, and a wait
// for numbers to arrive in a view of one.

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "base/archive/archive.hpp"
#include "core/concurrency/cond_var.hpp"
#include "base/archive/stl_types.hpp"
#include "rpc/semilattice/view.hpp"
#include "rpc/test_cluster.hpp"

namespace rpc_test {

struct number_set_t {
  std::set<int> numbers;
  bool operator==(const number_set_t &) const = default;
};

inline void semilattice_join(number_set_t *a, const number_set_t &b) {
  a->numbers.insert(b.numbers.begin(), b.numbers.end());
}

template <cluster_version_t W>
void serialize(write_message_t *wm, const number_set_t &x) {
  serialize<W>(wm, x.numbers);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, number_set_t *x) {
  return deserialize<W>(s, &x->numbers);
}

inline number_set_t numbers(std::set<int> n) { return number_set_t{std::move(n)}; }

// Waits until the view's value holds every number of `wanted`.
inline void wait_for_numbers(const std::shared_ptr<semilattice_readwrite_view_t<number_set_t>> &view,
                             const std::set<int> &wanted) {
  auto holds = [&] {
    const std::set<int> have = view->get().numbers;
    return std::includes(have.begin(), have.end(), wanted.begin(), wanted.end());
  };
  cond_t done;
  semilattice_read_view_t<number_set_t>::subscription_t subscription(
      [&] {
        if (holds())
          done.pulse_if_not_already_pulsed();
      },
      view);
  if (!holds())
    wait_for(&done, "the change");
}

}  // namespace rpc_test
