// eq_join over a table of the test's own: every left row joined with each document whose index value equals the
// row's key, by the primary key or a secondary index whose values repeat; rows without a key join nothing; ordered
// joins follow the left rows.

#include "query/eq_join_datum_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "query/db.hpp"
#include "query/eval_test_util.hpp"
#include "query/memory_table.hpp"
#include "query/stream_test_util.hpp"
#include "query/transform_test_util.hpp"

namespace ql {
namespace {
namespace eq_join_datum_stream_test {

using test_support::parse_json;
using test_support::rows_of;

// Hands out its items two at a time.
class item_reader_t : public reader_t {
 public:
  explicit item_reader_t(std::vector<rget_item_t> items) : items_(std::move(items)) {}

  void add_transformation(const transform_spec_t &) override { ADD_FAILURE() << "unexpected transformation"; }
  bool add_stamp(const changefeed_stamp_t &) override { return false; }
  std::optional<active_state_t> get_active_state() override { return std::nullopt; }
  void accumulate(env_t *, eager_acc_t *, const terminal_spec_t &) override { ADD_FAILURE() << "unexpected"; }
  void accumulate_all(env_t *, eager_acc_t *) override { ADD_FAILURE() << "unexpected"; }
  std::vector<datum_t> next_batch(env_t *, const batchspec_t &) override {
    ADD_FAILURE() << "rows without keys read";
    return {};
  }
  std::vector<rget_item_t> next_item_batch(env_t *, const batchspec_t &) override {
    std::vector<rget_item_t> batch;
    for (; next_ < items_.size() && batch.size() < 2; ++next_) batch.push_back(items_[next_]);
    return batch;
  }
  bool is_done() const override { return next_ == items_.size(); }
  changefeed::keyspec_t changefeed_keyspec() const override {
    return changefeed::keyspec_t(changefeed::keyspec_t::empty_t(), counted_t<base_table_t>(), "t");
  }

 private:
  std::vector<rget_item_t> items_;
  size_t next_ = 0;
};

// A secondary index of this table is the field of its name; its items carry the index value.
class join_table_t : public test_support::memory_table_t {
 public:
  std::unique_ptr<reader_t> reader_by_index(env_t *, const std::string &index_name, backtrace_id_t, const std::string &,
                                            const datumspec_t &datumspec, sorting_t, read_mode_t) override {
    ++lookups;
    std::vector<rget_item_t> items;
    for (const auto &[key, row] : rows) {
      const bool primary = index_name == get_pkey();
      const datum_t value = row.get_field(index_name.c_str(), NOTHROW);
      if (value.has() && datumspec.copies_of(value) > 0)
        items.emplace_back(store_key_t(key.print_primary()), primary ? datum_t() : value, row);
    }
    return std::make_unique<item_reader_t>(std::move(items));
  }

  int lookups = 0;
};

struct fixture_t {
  fixture_t() {
    for (const char *doc : {R"({"id": 1, "g": "x"})", R"({"id": 2, "g": "x"})", R"({"id": 3, "g": "y"})"}) {
      access->put(parse_json(doc));
    }
  }

  // The joins of the left rows by their field `key` on the index, each as "left.key->right.id", sorted unless
  // ordered.
  std::vector<std::string> joins(const std::string &left, const char *key, const char *index, bool ordered) {
    counted_t<datum_stream_t> join = make_counted<eq_join_datum_stream_t>(
        test_support::array_stream(left), counted_t<table_t>(table), datum_string_t(index), test_support::field_of(key),
        ordered, backtrace_id_t(7));
    std::vector<std::string> out;
    for (datum_t d = join->next(env.get(), batchspec_t::all()); d.has();
         d = join->next(env.get(), batchspec_t::all())) {
      out.push_back(test_support::to_json(d.get_field("left").get_field("n")) + "->" +
                    test_support::to_json(d.get_field("right").get_field("id")));
    }
    EXPECT_TRUE(join->is_exhausted());
    if (!ordered)
      std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<env_t> env = test_support::minimal_env();
  counted_t<join_table_t> access = make_counted<join_table_t>();
  counted_t<table_t> table = make_counted<table_t>(
      counted_t<base_table_t>(access), make_counted<const db_t>(generate_uuid(), name_string_t::guarantee_valid("d")),
      "t", read_mode_t::SINGLE, backtrace_id_t(3));
};

TEST(EqJoinDatumStreamTest, JoinsEveryLeftRowWithItsMatches) {
  fixture_t f;
  // Both rows with id 1 join document 1; the key 9 matches nothing.
  EXPECT_EQ((std::vector<std::string>{"0->1", "1->2", "2->1"}),
            f.joins(R"([{"n": 0, "k": 1}, {"n": 1, "k": 2}, {"n": 2, "k": 1}, {"n": 3, "k": 9}])", "k", "id", false));
  // One lookup for the whole left batch.
  EXPECT_EQ(1, f.access->lookups);

  // By a secondary index whose values repeat.
  EXPECT_EQ((std::vector<std::string>{"0->1", "0->2", "1->3"}),
            f.joins(R"([{"n": 0, "k": "x"}, {"n": 1, "k": "y"}])", "k", "g", false));

  // Rows whose key is missing or null join nothing, and raise nothing.
  EXPECT_EQ((std::vector<std::string>{"2->3"}),
            f.joins(R"([{"n": 0}, {"n": 1, "k": null}, {"n": 2, "k": 3}])", "k", "id", false));
}

TEST(EqJoinDatumStreamTest, OrderedJoinsFollowTheLeftRows) {
  fixture_t f;
  EXPECT_EQ((std::vector<std::string>{"0->3", "1->1", "2->2", "3->1"}),
            f.joins(R"([{"n": 0, "k": 3}, {"n": 1, "k": 1}, {"n": 2, "k": 2}, {"n": 3, "k": 1}])", "k", "id", true));
  // One lookup per left row.
  EXPECT_EQ(4, f.access->lookups);
}

TEST(EqJoinDatumStreamTest, OtherKeyErrorsPassOn) {
  fixture_t f;
  counted_t<datum_stream_t> join =
      make_counted<eq_join_datum_stream_t>(test_support::array_stream(R"([{"k": 1}])"), counted_t<table_t>(f.table),
                                           datum_string_t("id"), test_support::computed([](const datum_t &) -> datum_t {
                                             raise_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__, "bad key");
                                           }),
                                           false, backtrace_id_t(7));
  try {
    join->next_batch(f.env.get(), batchspec_t::all());
    ADD_FAILURE() << "the key function's error was lost";
  } catch (const exc_t &e) {
    EXPECT_STREQ("bad key", e.what());
  }
}

}  // namespace eq_join_datum_stream_test
}  // namespace
}  // namespace ql
