// Tests of the splice of a range feed's initial values with the changes during their read: a change is passed on
// only when its key was read and it happened at or after that read; changes the read reflects, or of keys it has
// still to reach, go; each side of an indexed change is tested at its own key; the fenceposts advance with the
// stamps seen until the feed is a plain one. A source that cannot be stamped is refused.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "changefeed/feed_subs.hpp"
#include "changefeed/filing_feed.hpp"
#include "changefeed/stamp_ns.hpp"
#include "changefeed/test_subs.hpp"
#include "query/changefeed/filled_uuid.hpp"
#include "query/datum_test_util.hpp"
#include "query/eager_datum_stream.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace splice_stream_test {

using ql::datum_t;

const uuid_u A = changefeed_test::filled_uuid(1);

// A stamped read of the table: each batch with the key range it covered and the server's stamp at that read.
struct read_batch_t {
  std::vector<std::string> rows;
  key_range_t covered;
  uint64_t stamp;
};

class stamped_source_t : public ql::eager_datum_stream_t {
 public:
  stamped_source_t(std::deque<read_batch_t> batches, bool stampable)
      : eager_datum_stream_t(ql::backtrace_id_t::empty()), batches_(std::move(batches)), stampable_(stampable) {}
  bool add_stamp(const changefeed_stamp_t &) override { return stampable_; }
  std::optional<ql::active_state_t> get_active_state() override { return state_; }
  bool is_array() const override { return false; }
  bool is_exhausted() const override { return batches_.empty(); }
  ql::feed_type_t cfeed_type() const override { return ql::feed_type_t::not_feed; }
  bool is_infinite() const override { return false; }

 private:
  std::vector<datum_t> next_raw_batch(ql::env_t *, const ql::batchspec_t &) override {
    std::vector<datum_t> out;
    if (batches_.empty())
      return out;
    const read_batch_t batch = batches_.front();
    batches_.pop_front();
    for (const std::string &row : batch.rows) out.push_back(test_support::parse_json(row));
    state_ = ql::active_state_t();
    state_->covered_by_shard[A] = {batch.covered, batch.stamp};
    return out;
  }

  std::deque<read_batch_t> batches_;
  bool stampable_;
  std::optional<ql::active_state_t> state_;
};

key_range_t up_to(const std::string &right) {
  return key_range_t(key_range_t::closed, store_key_t(), key_range_t::open, store_key_t(right));
}
key_range_t from(const std::string &left) {
  return key_range_t(key_range_t::closed, store_key_t(left), key_range_t::none, store_key_t());
}

// The table's rows by the index "i".
ql::changefeed::keyspec_t::range_t by_index() {
  ql::changefeed::keyspec_t::range_t spec = changefeed_test::whole_table();
  spec.sindex = "i";
  return spec;
}

struct splice_env_t {
  explicit splice_env_t(bool stampable = true,
                        ql::changefeed::keyspec_t::range_t spec = changefeed_test::whole_table()) {
    const ql::changefeed::sub_args_t args{
        nullptr, auth::user_context_t(), &feed, ql::configured_limits_t(), datum_t::boolean(false), false, true};
    auto made = std::make_unique<ql::changefeed::range_sub_t>(args, changefeed_test::plain_env(), std::move(spec));
    sub = made.get();
    self = std::move(made);
    ns.range_answer.stamp_infos = std::map<uuid_u, shard_stamp_info_t>{{A, shard_stamp_info_t()}};
    // The read reaches "Sm" at stamp 5, then the rest at stamp 8.
    source = make_counted<stamped_source_t>(
        std::deque<read_batch_t>{{{R"js({"id":"a"})js"}, up_to("Sm"), 5}, {{R"js({"id":"x"})js"}, from("Sm"), 8}},
        stampable);
  }

  // A new value of row id with the stamp.
  void change(const std::string &id, uint64_t stamp, int v) {
    ql::changefeed::msg_t::change_t c;
    c.pkey = changefeed_test::point_key(id);
    c.old_val = test_support::parse_json(R"js({"id":")js" + id + "\"}");
    c.new_val = test_support::parse_json(R"js({"id":")js" + id + R"js(","v":)js" + std::to_string(v) + "}");
    sub->apply_change(A, stamp, c);
  }
  std::vector<std::string> batch() {
    std::vector<std::string> out;
    for (const datum_t &d :
         stream->next_batch(changefeed_test::plain_env(), ql::batchspec_t::default_for(ql::batch_type_t::NORMAL_FIRST)))
      out.push_back(test_support::to_json(d));
    return out;
  }

  changefeed_test::filing_feed_t feed;
  changefeed_test::stamp_ns_t ns;
  ql::changefeed::range_sub_t *sub;
  std::unique_ptr<ql::changefeed::subscription_t> self;
  counted_t<ql::datum_stream_t> source;
  counted_t<ql::datum_stream_t> stream;
};

TEST(SpliceStreamTest, ChangesPassOnlyForKeysReadBeforeThemAndTheFeedCatchesUp) {
  run_in_thread_pool(
      [] {
        splice_env_t env;
        env.stream = env.sub->start_on_table(changefeed_test::plain_env(), "t", &env.ns, changefeed_client_addr_t(),
                                             env.source, &env.self, ql::backtrace_id_t::empty());
        EXPECT_EQ((std::vector<std::string>{R"js({"new_val":{"id":"a"},"type":"initial"})js"}), env.batch());
        // Read at 5: "c" at 3 is in the initial value, "c" at 6 is not; "y" is not read yet, so the read gives it.
        env.change("c", 3, 3);
        env.change("y", 5, 5);
        env.change("c", 6, 6);
        EXPECT_EQ((std::vector<std::string>{R"js({"new_val":{"id":"c","v":6},"old_val":{"id":"c"},"type":"change"})js",
                                            R"js({"new_val":{"id":"x"},"type":"initial"})js"}),
                  env.batch());
        // "x" was read at 8: its change at 7 is in it, the one at 9 is not.
        env.change("x", 7, 7);
        env.change("x", 9, 9);
        EXPECT_EQ(
            (std::vector<std::string>{R"js({"new_val":{"id":"x","v":9},"old_val":{"id":"x"},"type":"change"})js"}),
            env.batch());
        // Caught up: a plain feed, whose first-type batch with nothing queued is empty.
        EXPECT_TRUE(env.batch().empty());
        env.change("a", 10, 10);
        EXPECT_EQ(
            (std::vector<std::string>{R"js({"new_val":{"id":"a","v":10},"old_val":{"id":"a"},"type":"change"})js"}),
            env.batch());
      },
      1);
}

// A change that comes while only the keys below "Sm" have been read, at stamp 5: whether it is shown, beside the
// next initial value.
TEST(SpliceStreamTest, TheDiscardTestAtTheFenceposts) {
  struct case_t {
    const char *what;
    std::string id;
    uint64_t stamp;
    bool shown;
  };
  const case_t cases[] = {
      {"a key read, changed before its read", "l", 4, false},
      {"a key read, changed at its read's stamp", "l", 5, true},
      {"a key read, changed after its read", "l", 7, true},
      {"the smallest key", "", 5, true},
      {"the end of what was read", "m", 6, false},
      {"a key not read yet", "z", 6, false},
  };
  for (const case_t &c : cases) {
    run_in_thread_pool(
        [&] {
          splice_env_t env;
          env.stream = env.sub->start_on_table(changefeed_test::plain_env(), "t", &env.ns, changefeed_client_addr_t(),
                                               env.source, &env.self, ql::backtrace_id_t::empty());
          ASSERT_EQ(1u, env.batch().size()) << c.what;
          env.change(c.id, c.stamp, 1);
          std::vector<std::string> expected;
          if (c.shown)
            expected.push_back(R"js({"new_val":{"id":")js" + c.id + R"js(","v":1},"old_val":{"id":")js" + c.id +
                               R"js("},"type":"change"})js");
          expected.push_back(R"js({"new_val":{"id":"x"},"type":"initial"})js");
          EXPECT_EQ(expected, env.batch()) << c.what;
        },
        1);
  }
}

// With an index, each side of a change is tested at its own index key: a row moving from a key read to one not read
// yet is withdrawn ("uninitial"), one moving the other way comes in ("initial").
TEST(SpliceStreamTest, EachSideOfAnIndexedChangeIsTestedAtItsKey) {
  struct case_t {
    const char *what;
    std::string old_key;
    std::string new_key;
    std::string doc;
  };
  const case_t cases[] = {
      {"from a key read to one not read", "Sc", "Sy", R"js({"old_val":{"id":"r"},"type":"uninitial"})js"},
      {"from a key not read to one read", "Sy", "Sc", R"js({"new_val":{"id":"r","v":1},"type":"initial"})js"},
      {"between two keys read", "Sc", "Sd", R"js({"new_val":{"id":"r","v":1},"old_val":{"id":"r"},"type":"change"})js"},
  };
  for (const case_t &c : cases) {
    run_in_thread_pool(
        [&] {
          splice_env_t env(true, by_index());
          env.stream = env.sub->start_on_table(changefeed_test::plain_env(), "t", &env.ns, changefeed_client_addr_t(),
                                               env.source, &env.self, ql::backtrace_id_t::empty());
          ASSERT_EQ(1u, env.batch().size()) << c.what;
          ql::changefeed::msg_t::change_t change;
          change.pkey = changefeed_test::point_key("r");
          change.old_val = test_support::parse_json(R"js({"id":"r"})js");
          change.new_val = test_support::parse_json(R"js({"id":"r","v":1})js");
          change.old_index_entries["i"].emplace_back(datum_t("old"), c.old_key);
          change.new_index_entries["i"].emplace_back(datum_t("new"), c.new_key);
          env.sub->apply_change(A, 6, change);
          EXPECT_EQ((std::vector<std::string>{c.doc, R"js({"new_val":{"id":"x"},"type":"initial"})js"}), env.batch())
              << c.what;
        },
        1);
  }
}

TEST(SpliceStreamTest, AnUnstampableSourceIsRefused) {
  run_in_thread_pool(
      [] {
        splice_env_t env(false);
        try {
          env.sub->start_on_table(changefeed_test::plain_env(), "t", &env.ns, changefeed_client_addr_t(), env.source,
                                  &env.self, ql::backtrace_id_t::empty());
          ADD_FAILURE() << "started";
        } catch (const ql::base_exc_t &e) {
          EXPECT_EQ(ql::base_exc_t::QUERY_LOGIC, e.get_type());
          EXPECT_STREQ("Cannot call `include_initial` on an unstampable stream.", e.what());
        }
      },
      1);
}

}  // namespace splice_stream_test
}  // namespace
