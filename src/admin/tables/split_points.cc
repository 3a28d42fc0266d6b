// The choice of split points: uniform over uuid keys, interpolation between old boundaries, quantiles of a sampled
// key distribution, and the key arithmetic they share.

#include "admin/tables/split_points.hpp"

#include <math.h>
#include <string.h>

#include <string>
#include <utility>
#include <variant>

#include "auth/permissions.hpp"
#include "auth/user_context.hpp"
#include "base/errors.hpp"
#include "datum/datum.hpp"
#include "shard/namespace_interface.hpp"
#include "shard/protocol.hpp"
#include "table_manager/table_meta_client.hpp"

namespace {

// What a distribution read samples: two levels of the tree, at most this many keys in the answer.
constexpr int32_t distribution_depth_limit = 2;
constexpr uint32_t distribution_result_limit = 128;

// A sample key with documents, and the documents of all earlier sample keys.
struct distribution_entry_t {
  // Excludes this key's own count: counts of 10, 10 and 20 give 0, 10 and 20.
  int64_t cumulative_count;
  store_key_t key;
};

}  // namespace

store_key_t uuid_position_key(uint64_t position) {
  uuid_u uuid = nil_uuid();
  // The highest byte goes first, so a greater position gives a greater uuid string and the keys
  // keep the order of the positions.
  for (int i = 0; i < 8; ++i) uuid.data()[i] = static_cast<uint8_t>(position >> (8 * (7 - i)));
  return store_key_t(ql::datum_t(uuid_to_str(uuid)).print_primary());
}

// Four shards get points at 1, 2 and 3 times UINT64_MAX / 4. The largest product is (num_shards -
// 1) * step, so it cannot overflow. One shard has no split points.
void uniform_uuid_split_points(size_t num_shards, table_shard_scheme_t *split_points_out) {
  split_points_out->split_points.clear();
  if (num_shards == 1)
    return;
  const uint64_t step = UINT64_MAX / num_shards;
  for (size_t i = 0; i + 1 < num_shards; ++i) {
    split_points_out->split_points.push_back(uuid_position_key((i + 1) * step));
    guarantee(i == 0 || split_points_out->split_points[i] > split_points_out->split_points[i - 1]);
  }
}

// Treats the bytes after the common prefix as numbers and mixes them. Halfway between "ba" and
// "bc" the prefix is "b", the words are 0x61000000 and 0x63000000, the mix is 0x62000000, and the
// result is "bb".
store_key_t interpolate_key(const store_key_t &left, const store_key_t &right, double fraction) {
  const uint8_t *l = left.contents(), *r = right.contents();
  size_t prefix = 0;
  while (prefix < static_cast<size_t>(left.size()) && prefix < static_cast<size_t>(right.size()) &&
         l[prefix] == r[prefix])
    ++prefix;
  // The next four bytes as a big-endian number, missing bytes as 0.
  auto word = [prefix](const store_key_t &key) {
    uint32_t w = 0;
    for (size_t i = prefix; i < prefix + 4; ++i)
      w = (w << 8) | (i < static_cast<size_t>(key.size()) ? key.contents()[i] : 0);
    return w;
  };
  // A double holds every 32-bit integer exactly, so fractions 0 and 1 reproduce the two words
  // without rounding.
  double mixed = (1 - fraction) * word(left) + fraction * word(right);
  // Only a fraction outside [0, 1] leaves the range of the words; keep the cast defined for it.
  if (!(mixed >= 0))
    mixed = 0;
  if (mixed > UINT32_MAX)
    mixed = UINT32_MAX;
  uint32_t value = static_cast<uint32_t>(mixed);

  uint8_t bytes[MAX_KEY_SIZE];
  memcpy(bytes, l, prefix);
  size_t size = prefix;
  // Stopping once the rest is 0 leaves out trailing zero bytes and keeps the key short; the size
  // test keeps a long prefix from overrunning the buffer.
  for (int i = 0; i < 4 && value != 0 && size < static_cast<size_t>(MAX_KEY_SIZE); ++i) {
    bytes[size++] = static_cast<uint8_t>(value >> 24);
    value <<= 8;
  }
  store_key_t result;
  guarantee(result.assign(size, bytes));
  // Cutting off after four bytes can put the result below `left`: at fraction 0 a longer `left`
  // loses its tail, and this returns it whole.
  if (result < left)
    return left;
  if (result > right)
    return right;
  return result;
}

// Works from left to right, so the points before i are already strictly increasing. Three equal
// keys k become k, its successor, and the successor of that.
void make_split_points_distinct(std::vector<store_key_t> *split_points) {
  for (size_t i = 1; i < split_points->size(); ++i) guarantee(split_points->at(i) >= split_points->at(i - 1));
  for (size_t i = 1; i < split_points->size(); ++i) {
    // One increment may not be enough, because the predecessor may itself have been raised several
    // times.
    while (split_points->at(i) <= split_points->at(i - 1)) {
      if (split_points->at(i).increment())
        continue;
      // Point i is the greatest key: make room below it.
      for (size_t k = i; k >= 1 && split_points->at(k) == split_points->at(k - 1); --k) {
        bool ok2 = split_points->at(k - 1).decrement();
        guarantee(ok2);
      }
    }
  }
}

void split_points_by_interpolation(size_t num_shards, const table_shard_scheme_t &old_split_points,
                                   table_shard_scheme_t *split_points_out) {
  const size_t old_shards = old_split_points.num_shards();
  // The same count keeps the old boundaries exactly.
  if (num_shards == old_shards) {
    *split_points_out = old_split_points;
    return;
  }
  split_points_out->split_points.clear();
  for (size_t i = 1; i < num_shards; ++i) {
    // The new boundary's position, counted in old shards. Going from 4 shards to 3, the first one
    // is at 1.33, a third of the way through old shard 1; going from 4 to 2 it is at 2.0 and falls
    // exactly on an old boundary.
    const double split_old_index = static_cast<double>(old_shards) / num_shards * i;
    guarantee(split_old_index >= 0);
    guarantee(split_old_index <= old_shards);
    const size_t left_old_index = static_cast<size_t>(floor(split_old_index));
    guarantee(left_old_index <= old_shards - 1);
    // Old shard k lies between points k - 1 and k; the first and last shards have no point on
    // their outer side, so the least and greatest keys stand in.
    const store_key_t left =
        left_old_index == 0 ? store_key_t::min() : old_split_points.split_points[left_old_index - 1];
    const store_key_t right =
        left_old_index == old_shards - 1 ? store_key_t::max() : old_split_points.split_points[left_old_index];
    split_points_out->split_points.push_back(interpolate_key(left, right, split_old_index - left_old_index));
  }
  // Interpolation looks at four bytes only, so neighbouring boundaries can coincide and have to be
  // separated.
  make_split_points_distinct(&split_points_out->split_points);
}

bool split_points_from_distribution(const std::map<store_key_t, int64_t> &counts, size_t num_shards,
                                    table_shard_scheme_t *split_points_out) {
  std::vector<distribution_entry_t> entries;
  int64_t total = 0;
  for (const auto &[key, count] : counts) {
    // A key without documents would share its cumulative count with the next entry, and the
    // fraction below would divide by zero.
    if (count != 0) {
      entries.push_back(distribution_entry_t{total, key});
      total += count;
    }
  }
  // Tested before the output is cleared, so the caller can fall back on another method.
  if (entries.size() < num_shards)
    return false;
  split_points_out->split_points.clear();
  // Targets never decrease with i, so j only moves forward and the entries are walked once.
  size_t j = 0;
  for (size_t i = 1; i < num_shards; ++i) {
    // With counts of 10, 10 and 20 and two shards, the target is 20; j stops at the third key, the
    // fraction is 0, and the boundary is that key, with 20 documents before it.
    const int64_t target = static_cast<int64_t>(i) * total / static_cast<int64_t>(num_shards);
    while (j + 1 < entries.size() && entries[j + 1].cumulative_count <= target) ++j;
    const distribution_entry_t &left = entries[j];
    // The last sample has no successor, so its documents are taken to spread up to the greatest
    // key.
    const distribution_entry_t right =
        j + 1 < entries.size() ? entries[j + 1] : distribution_entry_t{total, store_key_t::max()};
    const double fraction = static_cast<double>(target - left.cumulative_count) /
                            static_cast<double>(right.cumulative_count - left.cumulative_count);
    split_points_out->split_points.push_back(interpolate_key(left.key, right.key, fraction));
  }
  make_split_points_distinct(&split_points_out->split_points);
  return true;
}

void read_key_distribution(const uuid_u &table_id, namespace_interface_t *table, table_meta_client_t *table_meta_client,
                           const signal_t *interruptor, std::map<store_key_t, int64_t> *counts_out) {
  read_t read(distribution_read_t(distribution_depth_limit, distribution_result_limit, region_t::universe()),
              ql::profile_flag_t::DONT_PROFILE, read_mode_t::OUTDATED);
  read_response_t response;
  try {
    table->read(auth::user_context_t(auth::permissions_t(true, false, false, false)), read, &response, order_token_t(),
                interruptor);
  } catch (const cannot_perform_query_exc_t &) {
    // Gone, or only unreachable.
    table_basic_config_t basic;
    // Called for its exception, not its result: it throws no_such_table_exc_t when the table is
    // gone, and otherwise the failure below is reported.
    table_meta_client->get_basic_config(table_id, &basic);
    throw failed_table_op_exc_t();
  }
  std::swap(*counts_out, std::get<distribution_read_response_t>(response.response.as_variant()).counts_by_key);
}

void choose_split_points(const uuid_u &table_id, namespace_interface_t *table, table_meta_client_t *table_meta_client,
                         size_t num_shards, const table_shard_scheme_t &old_split_points, const signal_t *interruptor,
                         table_shard_scheme_t *split_points_out) {
  // Only growth reads the table, so keeping or reducing the shard count works from the old
  // boundaries even when no replica can answer.
  if (num_shards > old_split_points.num_shards()) {
    std::map<store_key_t, int64_t> counts;
    read_key_distribution(table_id, table, table_meta_client, interruptor, &counts);
    if (!split_points_from_distribution(counts, num_shards, split_points_out))
      uniform_uuid_split_points(num_shards, split_points_out);
  } else {
    split_points_by_interpolation(num_shards, old_split_points, split_points_out);
  }
}
