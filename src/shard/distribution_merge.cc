// Merging the sampled key counts of the shards into one distribution, and thinning it out.

#include "shard/distribution_merge.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include "shard/protocol.hpp"

namespace {

// The keys a shard counted in all. In 64 bits whatever the platform: a large table's shard counts more keys than
// 32 bits hold.
uint64_t key_total(const distribution_read_response_t &d) {
  uint64_t total = 0;
  for (const auto &entry : d.counts_by_key) total += static_cast<uint64_t>(entry.second);
  return total;
}

// Adds the counts of the hash shards of one key range: those of the shard with the most keys, scaled up by the
// range's total. A key counted already keeps its count.
void add_key_range(std::vector<distribution_read_response_t>::const_iterator begin,
                   std::vector<distribution_read_response_t>::const_iterator end,
                   std::map<store_key_t, int64_t> *counts_by_key) {
  uint64_t group_total = 0;
  uint64_t largest_total = 0;
  const distribution_read_response_t *largest = nullptr;
  for (auto it = begin; it != end; ++it) {
    const uint64_t total = key_total(*it);
    group_total += total;
    if (largest == nullptr || total > largest_total) {
      largest = &*it;
      largest_total = total;
    }
  }
  if (largest_total == 0)
    return;
  const double scale_factor = static_cast<double>(group_total) / static_cast<double>(largest_total);
  guarantee(scale_factor >= 1.0);
  for (const auto &entry : largest->counts_by_key) {
    counts_by_key->emplace(entry.first, static_cast<int64_t>(static_cast<double>(entry.second) * scale_factor));
  }
}

}  // namespace

void combine_distribution_entries(uint32_t result_limit, std::map<store_key_t, int64_t> *counts_by_key) {
  guarantee(result_limit > 0);
  const size_t combine = counts_by_key->size() / result_limit;
  auto current = counts_by_key->begin();
  while (current != counts_by_key->end()) {
    auto next = std::next(current);
    for (size_t i = 0; i < combine && next != counts_by_key->end(); ++i) {
      current->second += next->second;
      next = counts_by_key->erase(next);
    }
    current = next;
  }
}

distribution_read_response_t merge_distributions(const read_response_t *responses, size_t count,
                                                 uint32_t result_limit) {
  guarantee(count > 0);
  std::vector<distribution_read_response_t> copies;
  copies.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const distribution_read_response_t *result =
        std::get_if<distribution_read_response_t>(&responses[i].response.as_variant());
    guarantee(result != 0, "Bad boost::get\n");
    copies.push_back(*result);
  }
  std::sort(copies.begin(), copies.end(),
            [](const distribution_read_response_t &a, const distribution_read_response_t &b) {
              if (a.region.inner != b.region.inner)
                return a.region.inner < b.region.inner;
              return a.region < b.region;
            });

  distribution_read_response_t out;
  for (auto group = copies.begin(); group != copies.end();) {
    const auto group_end = std::find_if(group, copies.end(), [&](const distribution_read_response_t &d) {
      return d.region.inner != group->region.inner;
    });
    add_key_range(group, group_end, &out.counts_by_key);
    group = group_end;
  }
  if (result_limit != 0 && result_limit < out.counts_by_key.size())
    combine_distribution_entries(result_limit, &out.counts_by_key);
  return out;
}
