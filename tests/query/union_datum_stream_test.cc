// Unions read concurrently: each child's batch comes out whole, the first error of a child fails the union after
// the batches before it, feed kinds combine, state documents of joined changefeeds are merged into one
// "initializing" and one "ready", and empty changefeed batches reach only a first batch.

#include "query/union_datum_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "query/eval_test_util.hpp"
#include "query/stream_test_util.hpp"
#include "query/terminal_spec.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace ql {
namespace {
namespace union_datum_stream_test {

using test_support::rows_of;
using test_support::script_stream_t;
using test_support::stream_script_t;
using test_support::text_of;

// Runs the body on a coroutine of a thread of its own, as queries run.
template <class fn_t>
void on_coroutine(fn_t &&fn) {
  run_in_thread_pool([&] { fn(); }, 1);
}

counted_t<datum_stream_t> union_of_scripts(env_t *env, std::vector<stream_script_t *> scripts,
                                           size_t ready_states_expected = 0) {
  std::vector<counted_t<datum_stream_t>> streams;
  for (stream_script_t *s : scripts) streams.push_back(make_counted<script_stream_t>(s));
  return make_counted<union_datum_stream_t>(env, std::move(streams), backtrace_id_t(2), ready_states_expected);
}

TEST(UnionDatumStreamTest, HandsOutEachChildsBatchWhole) {
  on_coroutine([] {
    const std::unique_ptr<env_t> env = test_support::minimal_env();
    stream_script_t three, five;
    three.batches = {rows_of("[1, 2, 3]")};
    five.batches = {rows_of("[4, 5, 6, 7, 8]")};
    counted_t<datum_stream_t> u = union_of_scripts(env.get(), {&three, &five});
    std::vector<std::string> batches;
    for (std::vector<datum_t> b = u->next_batch(env.get(), batchspec_t::all()); !b.empty();
         b = u->next_batch(env.get(), batchspec_t::all())) {
      batches.push_back(text_of(b));
    }
    std::sort(batches.begin(), batches.end());
    EXPECT_EQ((std::vector<std::string>{"[1,2,3]", "[4,5,6,7,8]"}), batches);
    EXPECT_TRUE(u->is_exhausted());
    EXPECT_TRUE(u->next_batch(env.get(), batchspec_t::all()).empty());

    // No children, or only exhausted ones: the first batch is the end.
    stream_script_t done;
    for (counted_t<datum_stream_t> empty : {union_of_scripts(env.get(), {}), union_of_scripts(env.get(), {&done})}) {
      EXPECT_TRUE(empty->next_batch(env.get(), batchspec_t::all()).empty());
      EXPECT_TRUE(empty->is_exhausted());
    }

    // A first client batch is only the children's first: later reads are normal ones.
    stream_script_t twice;
    twice.batches = {rows_of("[1]"), rows_of("[2]")};
    counted_t<datum_stream_t> client = union_of_scripts(env.get(), {&twice});
    client->next_batch(env.get(), batchspec_t::default_for(batch_type_t::NORMAL_FIRST));
    client->next_batch(env.get(), batchspec_t::default_for(batch_type_t::NORMAL));
    EXPECT_EQ((std::vector<batch_type_t>{batch_type_t::NORMAL_FIRST, batch_type_t::NORMAL}), twice.batch_types);
  });
}

TEST(UnionDatumStreamTest, AChildsErrorFailsTheUnionAfterTheBatchesBeforeIt) {
  on_coroutine([] {
    const std::unique_ptr<env_t> env = test_support::minimal_env();
    stream_script_t good, bad;
    good.batches = {rows_of("[1]"), rows_of("[2]"), rows_of("[3]")};
    bad.batches = {rows_of("[10]")};
    bad.fail_at = 1;
    // Not exhausted after its first batch, so that it is read again.
    bad.infinite = true;
    counted_t<datum_stream_t> u = union_of_scripts(env.get(), {&good, &bad});
    std::vector<std::string> before;
    try {
      for (int i = 0; i < 10; ++i) before.push_back(text_of(u->next_batch(env.get(), batchspec_t::all())));
      ADD_FAILURE() << "the child's error was lost";
    } catch (const exc_t &e) {
      EXPECT_STREQ("scripted failure", e.what());
    }
    // Both children's first batches came out before the error.
    std::sort(before.begin(), before.end());
    EXPECT_EQ((std::vector<std::string>{"[10]", "[1]"}), before);
    // Every later read hands out what was queued meanwhile and then reports the error again.
    int later_errors = 0;
    for (int i = 0; i < 3; ++i) {
      try {
        EXPECT_EQ("[2]", text_of(u->next_batch(env.get(), batchspec_t::all())));
      } catch (const exc_t &e) {
        EXPECT_STREQ("scripted failure", e.what());
        ++later_errors;
      }
    }
    EXPECT_GE(later_errors, 2);
  });
}

TEST(UnionDatumStreamTest, FeedKindsAndEndlessness) {
  on_coroutine([] {
    const std::unique_ptr<env_t> env = test_support::minimal_env();
    struct case_t {
      feed_type_t a, b, expected;
    };
    const std::vector<case_t> cases = {
        {feed_type_t::stream, feed_type_t::not_feed, feed_type_t::stream},
        {feed_type_t::point, feed_type_t::stream, feed_type_t::unioned},
        {feed_type_t::stream, feed_type_t::stream, feed_type_t::stream},
        {feed_type_t::not_feed, feed_type_t::not_feed, feed_type_t::not_feed},
    };
    for (const case_t &c : cases) {
      stream_script_t a, b;
      a.feed = c.a;
      b.feed = c.b;
      counted_t<datum_stream_t> u = union_of_scripts(env.get(), {&a, &b});
      EXPECT_EQ(c.expected, u->cfeed_type());
      EXPECT_EQ(c.expected != feed_type_t::not_feed, u->is_infinite());
    }
    // Terminals run over each child in turn.
    counted_t<datum_stream_t> arrays = make_counted<union_datum_stream_t>(
        env.get(),
        std::vector<counted_t<datum_stream_t>>{test_support::array_stream("[1, 2]"), test_support::array_stream("[3]")},
        backtrace_id_t(2), 0);
    EXPECT_TRUE(arrays->is_array());
    EXPECT_EQ("3",
              test_support::to_json(arrays->run_terminal(env.get(), terminal_spec_t(count_wire_func_t()))->as_datum()));
  });
}

TEST(UnionDatumStreamTest, JoinedChangefeedsShowOneInitializingAndOneReadyState) {
  on_coroutine([] {
    const std::unique_ptr<env_t> env = test_support::minimal_env();
    stream_script_t a, b;
    a.feed = b.feed = feed_type_t::stream;
    a.batches = {rows_of(R"([{"state": "initializing"}, {"state": "ready"}, {"new_val": 1}])")};
    b.batches = {rows_of(R"([{"state": "initializing"}, {"new_val": 2}, {"state": "ready"}])")};
    counted_t<datum_stream_t> u = union_of_scripts(env.get(), {&a, &b}, 2);
    std::vector<std::string> states;
    size_t changes = 0;
    for (int i = 0; i < 2; ++i) {
      for (const datum_t &d : u->next_batch(env.get(), batchspec_t::default_for(batch_type_t::NORMAL))) {
        const datum_t state = d.get_field("state", NOTHROW);
        if (state.has())
          states.push_back(state.as_str().to_std());
        else
          ++changes;
      }
    }
    // Whichever child comes first gives the "initializing"; the "ready" of the second to be ready passes.
    EXPECT_EQ((std::vector<std::string>{"initializing", "ready"}), states);
    EXPECT_EQ(2u, changes);

    stream_script_t odd;
    odd.feed = feed_type_t::stream;
    odd.batches = {rows_of(R"([{"state": "paused"}])")};
    counted_t<datum_stream_t> bad = union_of_scripts(env.get(), {&odd}, 1);
    try {
      bad->next_batch(env.get(), batchspec_t::default_for(batch_type_t::NORMAL));
      ADD_FAILURE() << "an unknown state passed";
    } catch (const exc_t &e) {
      EXPECT_EQ(base_exc_t::INTERNAL, e.get_type());
      EXPECT_STREQ("Unrecognized state string `paused`.", e.what());
    }
  });
}

TEST(UnionDatumStreamTest, EmptyChangefeedBatchesReachOnlyAFirstBatch) {
  on_coroutine([] {
    const std::unique_ptr<env_t> env = test_support::minimal_env();
    stream_script_t feed;
    feed.feed = feed_type_t::stream;
    feed.batches = {{}, rows_of("[1]")};
    counted_t<datum_stream_t> u = union_of_scripts(env.get(), {&feed});
    EXPECT_EQ("[]", text_of(u->next_batch(env.get(), batchspec_t::default_for(batch_type_t::NORMAL_FIRST))));
    EXPECT_EQ("[1]", text_of(u->next_batch(env.get(), batchspec_t::default_for(batch_type_t::NORMAL))));
    EXPECT_FALSE(u->is_exhausted());
  });
}

// A child whose read waits until its signal is pulsed, or until its read is interrupted.
class waiting_stream_t : public eager_datum_stream_t {
 public:
  explicit waiting_stream_t(cond_t *go) : eager_datum_stream_t(backtrace_id_t(4)), go_(go) {}

  bool is_array() const override { return false; }
  bool is_exhausted() const override { return false; }
  feed_type_t cfeed_type() const override { return feed_type_t::not_feed; }
  bool is_infinite() const override { return true; }

  int interrupted_reads = 0;
  // Pulsed once a read waits.
  cond_t waiting;

 private:
  std::vector<datum_t> next_raw_batch(env_t *env, const batchspec_t &) override {
    waiting.pulse_if_not_already_pulsed();
    try {
      wait_interruptible(go_, env->interruptor);
    } catch (const interrupted_exc_t &) {
      ++interrupted_reads;
      throw;
    }
    return rows_of("[1]");
  }

  cond_t *go_;
};

TEST(UnionDatumStreamTest, InterruptionStopsTheWaitAndDestructionTheChildren) {
  on_coroutine([] {
    cond_t query_interruptor, never;
    env_t env(&query_interruptor, return_empty_normal_batches_t::NO, quql_version_t::LATEST);
    auto child = make_counted<waiting_stream_t>(&never);
    counted_t<datum_stream_t> u =
        make_counted<union_datum_stream_t>(&env, std::vector<counted_t<datum_stream_t>>{child}, backtrace_id_t(2), 0);
    coro_t::spawn_sometime([&] {
      child->waiting.wait_lazily_unordered();
      query_interruptor.pulse();
    });
    EXPECT_THROW(u->next_batch(&env, batchspec_t::default_for(batch_type_t::NORMAL)), interrupted_exc_t);
    // The query's interruption leaves the child's read running; the union's end interrupts it and waits for it.
    EXPECT_EQ(0, child->interrupted_reads);
    u.reset();
    EXPECT_EQ(1, child->interrupted_reads);
  });
}

}  // namespace union_datum_stream_test
}  // namespace
}  // namespace ql
