// Cutting a read's rows over shards and merging the shards' answers gives the answer of the uncut read: for every
// terminal and for collected rows in every order, ungrouped, grouped and grouped with `multi`, over 1, 2, 7 and
// 32 shards. Each shard feeds its rows one by one through the read's grouping, as the store does; the merge and the
// query then take the shards' results in region order.

#include "query/accumulator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "query/acc_test_util.hpp"
#include "query/append.hpp"
#include "query/terminal.hpp"
#include "query/to_array.hpp"

namespace {
namespace accumulator_test {

using namespace acc_test;
using ql::continue_bool_t;
using ql::datum_t;

struct row_t {
  store_key_t key;
  datum_t row;
};

// 200 rows in key order: some lack the summed field "v" or hold null there, "tags" is empty for some.
std::vector<row_t> table_rows() {
  std::vector<row_t> rows;
  for (int i = 0; i < 200; ++i) {
    std::string json = "{\"id\":" + std::to_string(i) + ",\"g\":" + std::to_string((i * 7) % 5);
    json += i % 4 == 0 ? ",\"tags\":[]" : ",\"tags\":[" + std::to_string(i % 3) + "," + std::to_string(i % 3 + 1) + "]";
    if (i % 11 == 0) {
      json += ",\"v\":null";
    } else if (i % 9 != 0) {
      json += ",\"v\":" + std::to_string((i * 13) % 17);
    }
    json += "}";
    rows.push_back({store_key_t(datum_t(static_cast<double>(i)).print_primary()), parse_json(json)});
  }
  std::sort(rows.begin(), rows.end(), [](const row_t &a, const row_t &b) { return a.key < b.key; });
  return rows;
}

counted_t<const ql::func_t> field(const char *name) {
  return func_of([name](const std::vector<datum_t> &args) { return args.at(0).get_field(name); });
}

// The read's transforms: none, a grouping by "g", or a multi grouping by the elements of "tags".
struct grouping_t {
  const char *name;
  std::function<std::vector<std::unique_ptr<ql::op_t>>()> ops;
  bool is_grouped;
};

std::vector<std::unique_ptr<ql::op_t>> group_by(const char *name, bool multi) {
  std::vector<std::unique_ptr<ql::op_t>> ops;
  ops.push_back(ql::new_transform_op(ql::transform_spec_t(ql::group_wire_func_t({field(name)}, false, multi))));
  return ops;
}

const std::vector<grouping_t> &groupings() {
  static const std::vector<grouping_t> all = {
      {"ungrouped", [] { return std::vector<std::unique_ptr<ql::op_t>>(); }, false},
      {"by g", [] { return group_by("g", false); }, true},
      {"multi by tags", [] { return group_by("tags", true); }, true},
  };
  return all;
}

ql::group_map_t transformed(ql::env_t *env, std::vector<std::unique_ptr<ql::op_t>> *ops, std::vector<datum_t> rows) {
  ql::group_map_t groups{{datum_t(), std::move(rows)}};
  for (const auto &op : *ops) op->apply(env, &groups, no_sindex_val());
  return groups;
}

// The shards of a cut into n: consecutive runs of keys, each under the region from its first key to the next
// shard's first key.
struct shard_t {
  region_t region;
  std::vector<row_t> rows;
};

std::vector<shard_t> cut(const std::vector<row_t> &rows, size_t n) {
  std::vector<shard_t> shards;
  for (size_t i = 0; i < n; ++i) {
    const size_t begin = rows.size() * i / n, end = rows.size() * (i + 1) / n;
    const std::string left = i == 0 ? "" : rows[begin].key.as_string();
    const std::string right = i + 1 == n ? "" : rows[end].key.as_string();
    shards.push_back({key_region(left, right), std::vector<row_t>(rows.begin() + begin, rows.begin() + end)});
  }
  return shards;
}

// Each shard's lazy accumulator fed row by row, finished at the end of its range; then the merge.
template <class make_t>
ql::shard_result_t run_sharded(ql::env_t *env, const std::vector<shard_t> &shards, const grouping_t &grouping,
                               bool descending, make_t &&make, std::unique_ptr<ql::accumulator_t> merge) {
  std::vector<ql::shard_result_t> results(shards.size());
  for (size_t i = 0; i < shards.size(); ++i) {
    std::unique_ptr<ql::accumulator_t> acc = make(shards[i].region);
    std::vector<std::unique_ptr<ql::op_t>> ops = grouping.ops();
    std::vector<row_t> rows = shards[i].rows;
    if (descending)
      std::reverse(rows.begin(), rows.end());
    for (const row_t &r : rows) {
      ql::group_map_t groups = transformed(env, &ops, {r.row});
      EXPECT_EQ(continue_bool_t::CONTINUE, acc->accumulate(env, &groups, r.key, no_sindex_val()));
    }
    acc->finish(continue_bool_t::CONTINUE, &results[i]);
  }
  std::vector<ql::shard_result_t *> pointers;
  for (ql::shard_result_t &r : results) pointers.push_back(&r);
  merge->unshard(env, pointers);
  ql::shard_result_t merged;
  merge->finish(continue_bool_t::ABORT, &merged);
  return merged;
}

std::string answer(ql::eager_acc_t *acc, bool is_grouped) {
  try {
    return value_json(*acc->finish_value(ql::backtrace_id_t::empty(), is_grouped, ql::configured_limits_t()));
  } catch (const ql::base_exc_t &e) {
    return std::string("error: ") + e.what();
  }
}

// {"ids": the ids of both sides in order}: associative, so shards may fold apart, but not commutative, so the
// answer shows the order the values were folded in.
counted_t<const ql::func_t> join_ids() {
  return func_of([](const std::vector<datum_t> &args) {
    std::vector<datum_t> ids;
    for (const datum_t &side : args) {
      const datum_t list = side.get_field("ids", ql::NOTHROW);
      if (!list.has()) {
        ids.push_back(side.get_field("id"));
        continue;
      }
      for (size_t i = 0; i < list.arr_size(); ++i) ids.push_back(list.get(i));
    }
    return parse_json("{\"ids\":" + to_json(datum_t(std::move(ids), ql::configured_limits_t())) + "}");
  });
}

TEST(ShardMergeTest, EveryTerminalOverCutReadsEqualsTheUncutRead) {
  const std::vector<std::pair<const char *, ql::terminal_spec_t>> terminals = {
      {"count", ql::count_wire_func_t()},
      {"sum", ql::sum_wire_func_t(field("v"), ql::backtrace_id_t::empty())},
      {"avg", ql::avg_wire_func_t(field("v"), ql::backtrace_id_t::empty())},
      {"min", ql::min_wire_func_t(field("v"), ql::backtrace_id_t::empty())},
      {"max", ql::max_wire_func_t(field("v"), ql::backtrace_id_t::empty())},
      {"reduce", ql::reduce_wire_func_t(ql::wire_func_t(join_ids()))},
  };
  const std::vector<row_t> rows = table_rows();
  std::vector<datum_t> values;
  for (const row_t &r : rows) values.push_back(r.row);
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  for (const auto &[name, spec] : terminals) {
    for (const grouping_t &grouping : groupings()) {
      std::vector<std::unique_ptr<ql::op_t>> ops = grouping.ops();
      ql::group_map_t all = transformed(env.get(), &ops, values);
      std::unique_ptr<ql::eager_acc_t> uncut = ql::new_eager_terminal_acc(spec);
      uncut->accumulate_batch(env.get(), &all);
      const std::string expected = answer(uncut.get(), grouping.is_grouped);
      ASSERT_EQ(std::string::npos, expected.find("error")) << name << " " << grouping.name << ": " << expected;
      for (size_t n : {1, 2, 7, 32}) {
        SCOPED_TRACE(std::string(name) + ", " + grouping.name + ", " + std::to_string(n) + " shards");
        const auto make = [&spec = spec](const region_t &) { return ql::new_terminal_acc(spec); };
        ql::shard_result_t merged =
            run_sharded(env.get(), cut(rows, n), grouping, false, make, ql::new_terminal_acc(spec));
        std::unique_ptr<ql::eager_acc_t> query = ql::new_eager_terminal_acc(spec);
        query->add_shard_result(env.get(), &merged, sorting_t::UNORDERED);
        EXPECT_EQ(expected, answer(query.get(), grouping.is_grouped));
      }
    }
  }
}

TEST(ShardMergeTest, CollectedRowsOfCutReadsEqualTheUncutReadInEveryOrder) {
  const std::vector<row_t> rows = table_rows();
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  for (sorting_t sorting : {sorting_t::UNORDERED, sorting_t::ASCENDING, sorting_t::DESCENDING}) {
    const bool descending = sorting == sorting_t::DESCENDING;
    std::vector<datum_t> ordered;
    for (const row_t &r : rows) ordered.push_back(r.row);
    if (descending)
      std::reverse(ordered.begin(), ordered.end());
    for (const grouping_t &grouping : groupings()) {
      std::vector<std::unique_ptr<ql::op_t>> ops = grouping.ops();
      ql::group_map_t all = transformed(env.get(), &ops, ordered);
      std::unique_ptr<ql::eager_acc_t> uncut = ql::new_to_array_acc();
      uncut->accumulate_batch(env.get(), &all);
      const std::string expected = answer(uncut.get(), grouping.is_grouped);
      for (size_t n : {1, 2, 7, 32}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(sorting)) + ", " + grouping.name + ", " + std::to_string(n) +
                     " shards");
        const auto make = [&](const region_t &region) {
          return ql::new_append_acc(region, descending ? store_key_t::max() : store_key_t(), sorting,
                                    ql::batchspec_t::all(), require_sindex_val_t::NO);
        };
        ql::shard_result_t merged =
            run_sharded(env.get(), cut(rows, n), grouping, descending, make, ql::new_unsharding_append_acc());
        std::unique_ptr<ql::eager_acc_t> query = ql::new_to_array_acc();
        query->add_shard_result(env.get(), &merged, sorting);
        EXPECT_EQ(expected, answer(query.get(), grouping.is_grouped));
      }
    }
  }
}

}  // namespace accumulator_test
}  // namespace
