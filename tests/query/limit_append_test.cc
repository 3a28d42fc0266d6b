// Row collection of limit changefeeds: the batch ends once the wanted number of rows has passed the transforms, and
// on a secondary index whose values were cut only once the cut value changes.

#include "query/limit_append.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "query/acc_test_util.hpp"
#include "query/terminal.hpp"

namespace {
namespace limit_append_test {

using namespace acc_test;
using ql::continue_bool_t;
using ql::datum_t;

// Keeps the ungrouped rows the predicate accepts; one that it throws for fails the transform.
class keep_op_t : public ql::op_t {
 public:
  explicit keep_op_t(std::function<bool(const datum_t &)> keep) : keep_(std::move(keep)) {}
  void apply(ql::env_t *, ql::group_map_t *groups, const ql::sindex_val_t &) override {
    // The null datum is the key under which ungrouped rows are held. The operator edits that group
    // in place, as the accumulator reads the result back from the same map.
    std::vector<datum_t> &rows = (*groups)[datum_t()];
    std::vector<datum_t> kept;
    for (const datum_t &row : rows) {
      if (keep_(row))
        kept.push_back(row);
    }
    // Assigned only after the loop, so a predicate that throws midway leaves the group's rows as
    // they were.
    rows = std::move(kept);
  }

 private:
  std::function<bool(const datum_t &)> keep_;
};

// One row as a shard would hand it over. Primary reads leave sv as an empty datum, since they have
// no index value.
struct feed_t {
  store_key_t key;
  datum_t sv;
  double row;
};

// Feeds the rows one per call, as a shard does, until the accumulator asks to stop; answers how many were fed
// and the rows it kept.
std::pair<size_t, std::string> run(ql::limit_append_t *acc, const std::vector<feed_t> &rows, store_key_t *last_key) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  size_t fed = 0;
  for (const feed_t &f : rows) {
    // Counted before the call, so the row that makes the accumulator stop is included in the
    // answer.
    ++fed;
    // A new map for each row, because the transforms change it in place.
    ql::group_map_t groups{{datum_t(), {datum_t(f.row)}}};
    const datum_t sv = f.sv;
    if (acc->accumulate(env.get(), &groups, f.key, [sv] { return sv; }) == continue_bool_t::ABORT)
      break;
  }
  ql::shard_result_t res;
  // ABORT is passed even when the rows ran out first, so both ways of leaving the loop end in the
  // same finish.
  acc->finish(continue_bool_t::ABORT, &res);
  std::string kept;
  // std::get throws if the result holds anything but grouped streams, an error for instance. With
  // no groups at all, last_key keeps the caller's value.
  for (const auto &[group, stream] : std::get<ql::grouped_t<ql::stream_t>>(res.as_variant()).m) {
    EXPECT_EQ(1u, stream.substreams.size());
    for (const ql::rget_item_t &item : stream.substreams.begin()->second.stream)
      kept += (kept.empty() ? "" : ",") + to_json(item.data);
    *last_key = stream.substreams.begin()->second.last_key;
  }
  return {fed, kept};
}

const region_t shard_region = key_region("", "");

TEST(LimitAppendTest, PrimaryReadStopsOnceTheLimitHasPassedTheTransforms) {
  // The accumulator gets a pointer to this list, and the operators in it cannot be copied, so the
  // list is declared first and outlives it.
  std::vector<std::unique_ptr<ql::op_t>> ops;
  ops.push_back(
      std::make_unique<keep_op_t>([](const datum_t &row) { return static_cast<int>(row.as_num()) % 2 == 1; }));
  ql::limit_read_t read;
  read.is_primary = ql::is_primary_t::YES;
  read.limit = 3;
  read.region = shard_region;
  read.last_key = store_key_t("k00");
  read.sorting = sorting_t::ASCENDING;
  read.ops = &ops;
  // Made through the factory from a read description, which also checks that such a description
  // yields a limit_append_t. The tests below call the constructor directly.
  std::unique_ptr<ql::accumulator_t> made = ql::new_terminal_acc(ql::terminal_spec_t(read));
  auto *acc = dynamic_cast<ql::limit_append_t *>(made.get());
  ASSERT_NE(nullptr, acc);
  std::vector<feed_t> rows;
  // The keys run from k11 to k20. Two digits throughout keep their byte order equal to the number
  // order, and all of them sort after the starting key k00.
  for (int i = 1; i <= 10; ++i)
    rows.push_back({store_key_t("k" + std::to_string(10 + i)), datum_t(), static_cast<double>(i)});
  store_key_t last_key;
  // Only odd rows pass, so the third kept row is the fifth one fed: 1, 3 and 5 are kept, and rows
  // 6 to 10 are never offered.
  EXPECT_EQ(std::make_pair(size_t{5}, std::string("1,3,5")), run(acc, rows, &last_key));
  EXPECT_EQ(store_key_t("k00"), last_key) << "the kept rows do not move the last key";
}

TEST(LimitAppendTest, TransformErrorDropsTheRow) {
  std::vector<std::unique_ptr<ql::op_t>> ops;
  ops.push_back(std::make_unique<keep_op_t>([](const datum_t &row) -> bool {
    if (row.as_num() == 2)
      throw ql::exc_t(ql::base_exc_t::QUERY_LOGIC, "no", ql::backtrace_id_t::empty());
    return true;
  }));
  // With a limit of 2, row b throws and does not count, so the batch ends at c with 1 and 3 kept,
  // and d is not fed.
  ql::limit_append_t acc(ql::is_primary_t::YES, 2, shard_region, store_key_t(), sorting_t::UNORDERED, &ops);
  store_key_t last_key;
  EXPECT_EQ(std::make_pair(size_t{3}, std::string("1,3")), run(&acc,
                                                               {{store_key_t("a"), datum_t(), 1},
                                                                {store_key_t("b"), datum_t(), 2},
                                                                {store_key_t("c"), datum_t(), 3},
                                                                {store_key_t("d"), datum_t(), 4}},
                                                               &last_key));
}

// The key is built from the index value and the primary key together, while sv keeps the whole
// value. A long value can thus be cut in the key and still be complete in sv.
feed_t sindex_row(const std::string &value, const std::string &pkey, double row) {
  const datum_t sv(value.c_str());
  const store_key_t primary(datum_t(pkey.c_str()).print_primary());
  return {sv.secondary_index_key(quql_version_t::LATEST, primary, std::nullopt), sv, row};
}

TEST(LimitAppendTest, SecondaryReadReadsOnWhileTheCutValueStaysTheSame) {
  // Values that start with these 150 characters differ only in their last one, which lies beyond
  // the cut, so their cut forms are equal.
  const std::string shared(150, 'x');
  const std::string other(150, 'y');
  struct case_t {
    const char *what;
    std::vector<feed_t> rows;
    size_t fed;
  };
  // The limit is 2 in each case. In the second, row 2 reaches it, row 3 has the same cut value and
  // is read too, and row 4 differs and ends the batch, so 4 rows are fed and z is not.
  const std::vector<case_t> cases = {
      {"short values end the batch at the limit",
       {sindex_row("a", "p1", 1), sindex_row("b", "p2", 2), sindex_row("c", "p3", 3)},
       2},
      {"a value differing in its first bytes ends it",
       {sindex_row(shared + "a", "p1", 1), sindex_row(shared + "b", "p2", 2), sindex_row(shared + "c", "p3", 3),
        sindex_row(other, "p4", 4), sindex_row("z", "p5", 5)},
       4},
      {"a short value ends it",
       {sindex_row(shared + "a", "p1", 1), sindex_row(shared + "b", "p2", 2), sindex_row("s", "p3", 3),
        sindex_row("z", "p4", 4)},
       3},
  };
  const std::vector<std::unique_ptr<ql::op_t>> no_ops;
  for (const case_t &c : cases) {
    // A new accumulator for each case, since the count of rows and the cut value must not carry
    // over.
    ql::limit_append_t acc(ql::is_primary_t::NO, 2, shard_region, store_key_t(), sorting_t::ASCENDING, &no_ops);
    store_key_t last_key;
    const auto [fed, kept] = run(&acc, c.rows, &last_key);
    EXPECT_EQ(c.fed, fed) << c.what;
    // Commas plus one is the number of kept rows. It must equal the number fed: the row that ends
    // the batch is kept as well, not thrown away.
    EXPECT_EQ(static_cast<size_t>(std::count(kept.begin(), kept.end(), ',') + 1), fed) << c.what;
  }
}

TEST(LimitAppendTest, OnlyTheRowLimitEndsTheBatch) {
  const std::vector<std::unique_ptr<ql::op_t>> no_ops;
  // The limit of 100000 lies far above the 1000 calls below, so a stop could only come from some
  // other bound.
  ql::limit_append_t acc(ql::is_primary_t::YES, 100000, shard_region, store_key_t(), sorting_t::UNORDERED, &no_ops);
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  ql::group_map_t groups = ungrouped("[1]");
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(continue_bool_t::CONTINUE, acc.accumulate(env.get(), &groups, store_key_t("k"), no_sindex_val()));
}

}  // namespace limit_append_test
}  // namespace
