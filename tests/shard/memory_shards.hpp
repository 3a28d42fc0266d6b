#pragma once
// A table held in memory and split into shards for the tests of cutting and merging: shard regions that tile the
// table by keys or by hashes, and a range read run on one shard as the store's traversal runs it (the rows of the
// read's region in the read's order, through its transforms, into its accumulator).

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/append.hpp"
#include "query/eval_test_util.hpp"
#include "query/terminal.hpp"
#include "query/transform.hpp"
#include "shard/protocol.hpp"

namespace memory_shards {

typedef std::map<store_key_t, ql::datum_t> rows_t;

inline store_key_t primary_key(double id) { return store_key_t(ql::datum_t(id).print_primary()); }

// n regions over every hash that cut the keys at the primary keys of the given ids, or n hash ranges over every key.
inline std::vector<region_t> key_shards(const std::vector<double> &cuts) {
  std::vector<region_t> out;
  store_key_t left;
  for (double cut : cuts) {
    out.emplace_back(key_range_t(key_range_t::closed, left, key_range_t::open, primary_key(cut)));
    left = primary_key(cut);
  }
  out.emplace_back(key_range_t(key_range_t::closed, left, key_range_t::none, store_key_t()));
  return out;
}

inline std::vector<region_t> hash_shards(int n) {
  std::vector<region_t> out;
  for (int i = 0; i < n; ++i) {
    out.emplace_back(HASH_REGION_HASH_SIZE / n * i,
                     i + 1 == n ? HASH_REGION_HASH_SIZE : HASH_REGION_HASH_SIZE / n * (i + 1), key_range_t::universe());
  }
  return out;
}

// The shard's answer to the cut range read: its rows in the read's region, in key order (reversed for a
// descending read), each through the transforms and into the accumulator until the batch is full.
inline read_response_t run_range_read(const rget_read_t &rr, const rows_t &rows) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  std::vector<std::unique_ptr<ql::op_t>> ops;
  for (const ql::transform_spec_t &spec : rr.transforms) ops.push_back(ql::new_transform_op(spec));
  const bool backwards = rr.sorting == sorting_t::DESCENDING;
  const store_key_t start = backwards ? rr.region.inner.right.key() : rr.region.inner.left;
  std::unique_ptr<ql::accumulator_t> acc =
      rr.terminal.has_value()
          ? ql::new_terminal_acc(*rr.terminal)
          : ql::new_append_acc(rr.region, start, rr.sorting, rr.batchspec, require_sindex_val_t::NO);
  const ql::sindex_val_t no_sindex_val = []() { return ql::datum_t(); };

  rget_read_response_t answer;
  answer.quql_version = quql_version_t::LATEST;
  ql::continue_bool_t last = ql::continue_bool_t::CONTINUE;
  std::vector<const rows_t::value_type *> in_order;
  for (const rows_t::value_type &entry : rows) in_order.push_back(&entry);
  if (backwards)
    std::reverse(in_order.begin(), in_order.end());
  try {
    for (const rows_t::value_type *entry : in_order) {
      const auto &[key, row] = *entry;
      if (!region_contains_key(rr.region, key))
        continue;
      ql::group_map_t groups{{ql::datum_t(), {row}}};
      for (const auto &op : ops) op->apply(env.get(), &groups, no_sindex_val);
      last = acc->accumulate(env.get(), &groups, key, no_sindex_val);
      if (last == ql::continue_bool_t::ABORT)
        break;
    }
  } catch (const ql::exc_t &e) {
    answer.result = e;
  }
  acc->finish(last, &answer.result);
  return read_response_t(std::move(answer));
}

// The read cut for every shard, run on the concerned ones, and merged.
inline read_response_t sharded_read(const read_t &read, const std::vector<region_t> &shards, const rows_t &rows) {
  std::vector<read_response_t> answers;
  for (const region_t &shard : shards) {
    read_t cut;
    if (read.shard(shard, &cut))
      answers.push_back(run_range_read(std::get<rget_read_t>(cut.read.as_variant()), rows));
  }
  read_response_t merged;
  read.unshard(answers.data(), answers.size(), &merged, nullptr, nullptr);
  return merged;
}

}  // namespace memory_shards
