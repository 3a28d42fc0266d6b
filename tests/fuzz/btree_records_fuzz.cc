// The B-tree's records that travel or are stored: backfill pre-items and items from peers, and the secondary-index
// entries of a shard's secondary-index block in the versions that wrote them.

#include <stddef.h>
#include <stdint.h>

#include "base/archive/stl_types.hpp"
#include "btree/backfill_types.hpp"
#include "btree/secondary_index.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  backfill_item_t item;
  item.range = key_range_t(key_range_t::closed, store_key_t("a"), key_range_t::none, store_key_t());
  item.pairs.push_back({store_key_t("b"), repli_timestamp_t{5}, std::vector<char>{'x', 'y'}});
  item.pairs.push_back({store_key_t("c"), repli_timestamp_t{6}, std::nullopt});
  item.deletion_cutoff = repli_timestamp_t{3};
  secondary_index_t sindex;
  sindex.definition = {'d', 'e', 'f'};
  sindex.being_deleted = true;
  const secondary_index_map_t sindexes = {{secondary_index_key_t{"index", false}, sindex}};
  fuzz::plant_seeds(*argc, *argv,
                    {fuzz::choice_seed(0, backfill_pre_item_t{item.range}), fuzz::choice_seed(1, item),
                     fuzz::choice_seed(2, sindexes), "\x03\x04" + fuzz::choice_seed(0, sindexes),
                     "\x03\x06" + fuzz::choice_seed(0, sindexes)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Choices 0 to 2 read in the current version; 3 reads a secondary-index list in any version a block's magic names.
  if (size > 0 && data[0] % 4 == 3) {
    fuzz::read_one_of_in_versions<cluster_version_t::v1_14, cluster_version_t::v1_15, cluster_version_t::v1_16,
                                  cluster_version_t::v2_0, cluster_version_t::v2_1, cluster_version_t::v2_2,
                                  cluster_version_t::v2_3>(fuzz::types_t<secondary_index_map_t>(), data + 1, size - 1);
    return 0;
  }
  fuzz::read_one_of<cluster_version_t::CLUSTER, backfill_pre_item_t, backfill_item_t, secondary_index_map_t>(data,
                                                                                                             size);
  return 0;
}
