// B-tree keys, key ranges, their right ends and hash regions, as shard messages carry them. A range or region that
// reads must also take part in the operations that routing applies to it.

#include <stddef.h>
#include <stdint.h>

#include "base/containers/printf_buffer.hpp"
#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"
#include "region/hash_region.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const key_range_t range(key_range_t::closed, store_key_t("a"), key_range_t::open, store_key_t("m"));
  fuzz::plant_seeds(*argc, *argv,
                    {fuzz::choice_seed(0, store_key_t("key")), fuzz::choice_seed(1, range),
                     fuzz::choice_seed(1, key_range_t::universe()), fuzz::choice_seed(2, range.right),
                     fuzz::choice_seed(3, region_t(range)), fuzz::choice_seed(3, region_t())});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::read_one_of<cluster_version_t::CLUSTER, store_key_t, key_range_t, key_range_t::right_bound_t, region_t>(data,
                                                                                                                size);
  if (size == 0 || data[0] % 4 == 0 || data[0] % 4 == 2) {
    return 0;
  }
  // The operations on what was read: a range, or a region and its key range.
  buffer_read_stream_t s = fuzz::input_stream(data + 1, size - 1);
  region_t region = region_t(key_range_t::universe());
  const archive_result_t res = data[0] % 4 == 1 ? deserialize<cluster_version_t::CLUSTER>(&s, &region.inner)
                                                : deserialize<cluster_version_t::CLUSTER>(&s, &region);
  if (res != archive_result_t::SUCCESS) {
    return 0;
  }
  const key_range_t &range = region.inner;
  (void)range.is_empty();
  (void)range.contains_key(range.left);
  (void)range.overlaps(key_range_t::universe());
  (void)range.intersection(key_range_t::universe());
  (void)range.contains_range(range);
  (void)range.print_to_string();
  (void)key_range_to_string(range);
  printf_buffer_t buf;
  debug_print(&buf, region);
  return 0;
}
