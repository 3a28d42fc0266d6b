// The B-tree's records that travel or are stored: backfill pre-items and items from peers, and the secondary-index
// entries of a shard's secondary-index block in the versions that wrote them.

#include <stddef.h>
#include <stdint.h>

#include "btree/backfill_types.hpp"
#include "btree/secondary_index.hpp"
#include "containers/archive/stl_types.hpp"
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
                     fuzz::choice_seed(2, sindexes), fuzz::choice_seed(3, sindexes)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Choices 0 to 2 in the current version; 3 is the secondary-index list of the versions that kept a flag.
  if (size > 0 && data[0] % 4 == 3) {
    buffer_read_stream_t s = fuzz::input_stream(data + 1, size - 1);
    secondary_index_map_t sindexes;
    fuzz::read_and_round_trip<cluster_version_t::v2_1>(&s, &sindexes);
    return 0;
  }
  fuzz::read_one_of<cluster_version_t::CLUSTER, backfill_pre_item_t, backfill_item_t, secondary_index_map_t>(data,
                                                                                                            size);
  return 0;
}
