// Spreading the primary tree's key count over the keys sampled from its top levels.

#include "store/btree_key_distribution.hpp"

#include <vector>

#include "btree/get_distribution.hpp"

// Asks the tree for its key total and sampled keys, then records one shared quotient under
// left_key and under each sample; 10 keys over 3 samples put 3 at each.
void read_key_distribution(int max_depth, const store_key_t &left_key, superblock_t *superblock,
                           distribution_read_response_t *response) {
  int64_t key_count = 0;
  std::vector<store_key_t> keys;
  btree_key_distribution(superblock, max_depth, &key_count, &keys);

  int64_t keys_per_bucket = key_count;
  if (!keys.empty()) {
    keys_per_bucket = key_count / static_cast<int64_t>(keys.size());
    // Fewer keys than samples, say 2 over 5, divide to 0.
    if (keys_per_bucket <= 0)
      keys_per_bucket = 1;
  }
  response->counts_by_key[left_key] = keys_per_bucket;
  for (const store_key_t &key : keys) response->counts_by_key[key] = keys_per_bucket;
}
