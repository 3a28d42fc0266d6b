// Range maps as peers send them: the first byte picks a map over a table's key space (right bounds of key ranges,
// as a table's status reports its shards) or one over plain integers with text values; the rest is read as one.
// Whatever reads must hold strictly ascending zone edges, which an update across the whole map relies on.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "base/containers/range_map.hpp"
#include "btree/nodes/key_range.hpp"
#include "support/fuzz_support.hpp"

namespace {

using bound_t = key_range_t::right_bound_t;
using key_map_t = range_map_t<bound_t, uint64_t>;
using int_map_t = range_map_t<int64_t, std::string>;

// Splits every zone at both ends of the map and merges it all again: edges out of order would stop the process.
template <class K, class V>
void update_all(range_map_t<K, V> map) {
  map.update(map.left_edge(), map.right_edge(), [](V *) {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  key_map_t keys(bound_t(store_key_t("a")), bound_t(), 1);
  keys.update(bound_t(store_key_t("b")), bound_t(store_key_t("k")), [](uint64_t *v) { *v = 2; });
  int_map_t ints(-5, 40, "x");
  ints.update(0, 7, [](std::string *v) { *v = "y"; });
  fuzz::plant_seeds(*argc, *argv, {fuzz::choice_seed(0, keys), fuzz::choice_seed(1, ints)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  buffer_read_stream_t s = fuzz::input_stream(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    key_map_t map;
    if (fuzz::read_and_round_trip<cluster_version_t::CLUSTER>(&s, &map))
      update_all(map);
  } else {
    int_map_t map;
    if (fuzz::read_and_round_trip<cluster_version_t::CLUSTER>(&s, &map))
      update_all(map);
  }
  return 0;
}
