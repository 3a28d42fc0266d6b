// Tests of the changefeed bases of system-table backends: a changefeed's initial rows and the changes that the
// caching machinery finds after a mark of one row, of every row, or of a break; a failed re-read that ends the open
// feeds; the refusal of `.limit()` feeds; the removal of an idle machinery after the removal interval; the refresh
// timer of tables that change without notice; and open feeds ended when their backend goes.
#include "changefeed/artificial_table/cfeed_backend.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "changefeed/artificial_table/in_memory.hpp"
#include "changefeed/artificial_table/system_feeds.hpp"
#include "changefeed/artificial_table/timer_cfeed_backend.hpp"
#include "core/timing.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace cfeed_backend_test {

using ql::datum_t;
using system_feeds_test::eventually;
using system_feeds_test::nap;
using system_feeds_test::next;
using system_feeds_test::now;
using system_feeds_test::ended_with;
using system_feeds_test::open_feed;
using system_feeds_test::refusal;
using test_support::parse_json;

constexpr int64_t short_removal_ms = 100;

// Rows by "id" that change only when the test says; reads can be made to fail and are counted.
template <class base_t>
class map_backend_t : public base_t {
 public:
  explicit map_backend_t(int64_t removal_interval_ms = short_removal_ms) : base_t(removal_interval_ms) {}
  ~map_backend_t() override { this->begin_destruction(); }

  std::string get_primary_key_name() override { return "id"; }
  bool read_all_rows_as_vector(const signal_t *, std::vector<datum_t> *rows_out, admin_err_t *error_out) override {
    ++full_reads;
    if (fail)
      return failed(error_out);
    rows_out->clear();
    for (const auto &pair : rows) rows_out->push_back(pair.second);
    return true;
  }
  bool read_row(datum_t key, const signal_t *, datum_t *row_out, admin_err_t *error_out) override {
    ++row_reads;
    if (fail)
      return failed(error_out);
    auto it = rows.find(key.as_str().to_std());
    *row_out = it == rows.end() ? datum_t() : it->second;
    return true;
  }
  bool write_row(datum_t, bool, datum_t *, const signal_t *, admin_err_t *error_out) override {
    return failed(error_out);
  }

  // Changes a row without telling anyone; an empty text deletes it.
  void set(const std::string &id, const std::string &json) {
    if (json.empty())
      rows.erase(id);
    else
      rows[id] = parse_json(json);
  }
  void mark_row(const std::string &id) { this->notify_row(datum_t(id.c_str())); }
  void mark_all() { this->notify_all(); }
  void mark_break() { this->notify_break(); }
  bool machinery_exists() const { return this->has_machinery(); }

  std::map<std::string, datum_t> rows;
  bool fail = false;
  int full_reads = 0;
  int row_reads = 0;

 private:
  static bool failed(admin_err_t *error_out) {
    *error_out = admin_err_t{"unreadable", query_state_t::FAILED};
    return false;
  }
};

typedef map_backend_t<caching_cfeed_artificial_table_backend_t> caching_backend_t;

// Counts how often the refresh timer is switched on and off.
class timer_backend_t : public map_backend_t<timer_cfeed_artificial_table_backend_t> {
 public:
  void set_notifications(bool on) override {
    ++(on ? ons : offs);
    map_backend_t::set_notifications(on);
  }
  int ons = 0;
  int offs = 0;
};

TEST(CachingCfeedBackendTest, ScratchRowsAndTheirWrites) {
  run_in_thread_pool(
      [&] {
        in_memory_artificial_table_backend_t backend(short_removal_ms);
        cond_t never;
        const auto write = [&](const char *id, const char *json) {
          datum_t value = json[0] == '\0' ? datum_t() : parse_json(json);
          admin_err_t error;
          ASSERT_TRUE(backend.write_row(datum_t(id), false, &value, &never, &error)) << error.msg;
        };
        write("b", R"js({"id":"b","v":2})js");
        write("a", R"js({"id":"a","v":1})js");
        counted_t<ql::datum_stream_t> feed = open_feed(&backend, true, true);
        EXPECT_EQ((std::vector<std::string>{R"js({"state":"initializing"})js", R"js({"new_val":{"id":"a","v":1}})js",
                                            R"js({"new_val":{"id":"b","v":2}})js", R"js({"state":"ready"})js"}),
                  now(feed));
        write("c", R"js({"id":"c","v":3})js");
        EXPECT_EQ(std::vector<std::string>{R"js({"new_val":{"id":"c","v":3},"old_val":null})js"}, next(feed));
        // A write that changes nothing sends nothing.
        write("a", R"js({"id":"a","v":1})js");
        write("b", "");
        EXPECT_EQ(std::vector<std::string>{R"js({"new_val":null,"old_val":{"id":"b","v":2}})js"}, next(feed));
      },
      2);
}

TEST(CachingCfeedBackendTest, MarksSendWhatChanged) {
  run_in_thread_pool(
      [&] {
        caching_backend_t backend;
        backend.set("a", R"js({"id":"a","v":1})js");
        backend.set("b", R"js({"id":"b","v":2})js");
        counted_t<ql::datum_stream_t> feed = open_feed(&backend);
        EXPECT_EQ(1, backend.full_reads);
        // A marked row is read alone; an unchanged one sends nothing.
        backend.set("a", R"js({"id":"a","v":5})js");
        backend.set("b", R"js({"id":"b","v":6})js");
        backend.mark_row("b");
        backend.mark_row("c");
        EXPECT_EQ(std::vector<std::string>{R"js({"new_val":{"id":"b","v":6},"old_val":{"id":"b","v":2}})js"},
                  next(feed));
        EXPECT_TRUE(eventually([&] { return backend.row_reads == 2; }));
        EXPECT_EQ(1, backend.full_reads);
        // Every row: the change of "a" nobody marked, a deletion.
        backend.set("b", "");
        backend.mark_all();
        EXPECT_EQ((std::vector<std::string>{R"js({"new_val":{"id":"a","v":5},"old_val":{"id":"a","v":1}})js",
                                            R"js({"new_val":null,"old_val":{"id":"b","v":6}})js"}),
                  next(feed, 2));
        EXPECT_EQ(2, backend.full_reads);
        // A break ends the feed; the rows are read again but no change is sent.
        backend.set("a", R"js({"id":"a","v":7})js");
        backend.mark_break();
        EXPECT_TRUE(eventually([&] { return ended_with(feed) == system_feeds_test::aborted; }));
        counted_t<ql::datum_stream_t> after = open_feed(&backend, true);
        EXPECT_EQ(std::vector<std::string>{R"js({"new_val":{"id":"a","v":7}})js"}, now(after));
      },
      2);
}

TEST(CachingCfeedBackendTest, AFailedReadEndsTheFeedsAndIsRetried) {
  run_in_thread_pool(
      [&] {
        // The machinery stays while it has no feed.
        caching_backend_t backend(cfeed_artificial_table_backend_t::default_removal_interval_ms);
        backend.set("a", R"js({"id":"a","v":1})js");
        counted_t<ql::datum_stream_t> feed = open_feed(&backend);
        backend.fail = true;
        backend.mark_row("a");
        EXPECT_TRUE(eventually([&] { return ended_with(feed) == system_feeds_test::aborted; }));
        // While the rows can't be read, no feed opens.
        EXPECT_EQ("Failed to read initial values from system table.",
                  refusal(&backend, changefeed_test::whole_table()));
        // The retries go on every second as whole-table reads.
        const int reads = backend.full_reads;
        EXPECT_TRUE(eventually([&] { return backend.full_reads > reads; }));
        backend.fail = false;
        backend.set("a", R"js({"id":"a","v":2})js");
        counted_t<ql::datum_stream_t> again = open_feed(&backend, true);
        EXPECT_EQ(std::vector<std::string>{R"js({"new_val":{"id":"a","v":2}})js"}, now(again));
      },
      1);
}

// The marks a new feed's failed read took are not lost: the whole table is read again and the open feeds get the
// change.
TEST(CachingCfeedBackendTest, AFailedInitialReadLosesNoChange) {
  run_in_thread_pool(
      [&] {
        caching_backend_t backend;
        backend.set("a", R"js({"id":"a","v":1})js");
        counted_t<ql::datum_stream_t> feed = open_feed(&backend);
        backend.fail = true;
        backend.set("a", R"js({"id":"a","v":2})js");
        backend.mark_row("a");
        EXPECT_EQ("Failed to read initial values from system table.",
                  refusal(&backend, changefeed_test::whole_table()));
        backend.fail = false;
        EXPECT_EQ(std::vector<std::string>{R"js({"new_val":{"id":"a","v":2},"old_val":{"id":"a","v":1}})js"},
                  next(feed));
      },
      1);
}

TEST(CachingCfeedBackendTest, LimitFeedsAreRefused) {
  run_in_thread_pool(
      [&] {
        caching_backend_t backend;
        EXPECT_EQ("System tables don't support changefeeds on `.limit()`.",
                  refusal(&backend, ql::changefeed::keyspec_t::limit_t{changefeed_test::whole_table(), 3}));
        EXPECT_FALSE(backend.machinery_exists());
      },
      1);
}

TEST(CachingCfeedBackendTest, AnIdleMachineryIsRemoved) {
  run_in_thread_pool(
      [&] {
        caching_backend_t backend;
        counted_t<ql::datum_stream_t> feed = open_feed(&backend);
        // Not while a feed is open.
        nap(5 * short_removal_ms);
        EXPECT_TRUE(backend.machinery_exists());
        feed.reset();
        EXPECT_TRUE(backend.machinery_exists());
        EXPECT_TRUE(eventually([&] { return !backend.machinery_exists(); }));
        // A later feed makes a new one.
        feed = open_feed(&backend);
        EXPECT_TRUE(backend.machinery_exists());
      },
      1);
}

TEST(CachingCfeedBackendTest, TheRefreshTimerRunsWhileFeedsAreOpen) {
  run_in_thread_pool(
      [&] {
        timer_backend_t backend;
        backend.set("a", R"js({"id":"a","v":1})js");
        counted_t<ql::datum_stream_t> first = open_feed(&backend);
        counted_t<ql::datum_stream_t> second = open_feed(&backend);
        EXPECT_EQ(1, backend.ons);
        // A change nobody announces arrives with a refresh; one that is undone between two refreshes never does.
        backend.set("a", R"js({"id":"a","v":2})js");
        const std::vector<std::string> changed = {R"js({"new_val":{"id":"a","v":2},"old_val":{"id":"a","v":1}})js"};
        EXPECT_EQ(changed, next(first));
        EXPECT_EQ(changed, next(second));
        backend.set("b", R"js({"id":"b"})js");
        backend.set("b", "");
        backend.set("c", R"js({"id":"c"})js");
        EXPECT_EQ(std::vector<std::string>{R"js({"new_val":{"id":"c"},"old_val":null})js"}, next(first));
        first.reset();
        second.reset();
        // The machinery is unset before it is destroyed, and turns the notifications off on its way out.
        EXPECT_TRUE(eventually([&] { return !backend.machinery_exists() && backend.offs > 0; }));
        EXPECT_EQ(1, backend.offs);
        const int reads = backend.full_reads;
        nap(1500);
        EXPECT_EQ(reads, backend.full_reads);
      },
      1);
}

TEST(CachingCfeedBackendTest, FeedsEndWhenTheirBackendGoes) {
  run_in_thread_pool(
      [&] {
        auto backend = std::make_unique<timer_backend_t>();
        counted_t<ql::datum_stream_t> feed = open_feed(backend.get());
        backend.reset();
        EXPECT_EQ(system_feeds_test::aborted, ended_with(feed));
      },
      1);
}

}  // namespace cfeed_backend_test
}  // namespace
