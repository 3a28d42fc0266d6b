// Tests of the FIFO enforcer: tokens and the write token's wire form, the order in which the sink lets out-of-order
// arrivals through, exits that end before their turn, and the sink's destruction.

#include "core/concurrency/fifo_enforcer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "base/archive/versioned.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace fifo_enforcer_test {

TEST(FifoEnforcerTest, SourceNumbersWritesAndCountsTheReadsBetweenThem) {
  fifo_enforcer_source_t source;
  EXPECT_EQ(0u, source.enter_read().timestamp);
  EXPECT_EQ(0u, source.enter_read().timestamp);
  fifo_enforcer_write_token_t w1 = source.enter_write();
  EXPECT_EQ(1u, w1.timestamp);
  EXPECT_EQ(2, w1.num_preceding_reads);
  fifo_enforcer_write_token_t w2 = source.enter_write();
  EXPECT_EQ(2u, w2.timestamp);
  EXPECT_EQ(0, w2.num_preceding_reads);
  EXPECT_EQ(2u, source.enter_read().timestamp);
}

TEST(FifoEnforcerTest, WriteTokenWireForm) {
  using archive_test::le64;
  const struct {
    fifo_enforcer_write_token_t token;
    std::string bytes;
  } cases[] = {
      {{1, 0}, le64(1) + le64(0)},
      {{0x0102030405060708, 2}, std::string("\x08\x07\x06\x05\x04\x03\x02\x01\x02\0\0\0\0\0\0\0", 16)},
      {{UINT64_MAX, -1}, std::string(16, '\xFF')},
      {{5, INT64_MIN}, le64(5) + std::string("\0\0\0\0\0\0\0\x80", 8)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.token.timestamp);
    EXPECT_EQ(c.bytes, archive_test::serialized(c.token));
    for (int v = 2; v <= 8; ++v) {
      archive_test::scripted_read_stream_t s({c.bytes + "rest"});
      fifo_enforcer_write_token_t back(7, 7);
      EXPECT_EQ(archive_result_t::SUCCESS, deserialize_for_version(static_cast<cluster_version_t>(v), &s, &back));
      EXPECT_EQ(c.token.timestamp, back.timestamp);
      EXPECT_EQ(c.token.num_preceding_reads, back.num_preceding_reads);
      EXPECT_EQ(16u, s.consumed());
    }
  }

  // Every shorter prefix ends early, or fails where the stream fails. The field that could not be read is 0 (as
  // every fixed-width value the archive fails to read), the fields after it are untouched.
  const std::string bytes = le64(0x1122334455667788) + le64(9);
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    const fifo_enforcer_write_token_t expected = n < 8 ? fifo_enforcer_write_token_t(0, 77)
                                                       : fifo_enforcer_write_token_t(0x1122334455667788, 0);
    archive_test::scripted_read_stream_t ends({bytes.substr(0, n)});
    archive_test::failing_read_stream_t fails(bytes.substr(0, n));
    const std::pair<read_stream_t *, archive_result_t> streams[] = {{&ends, archive_result_t::SOCK_EOF},
                                                                     {&fails, archive_result_t::SOCK_ERROR}};
    for (const auto &[stream, result] : streams) {
      fifo_enforcer_write_token_t back(77, 77);
      EXPECT_EQ(result, deserialize<cluster_version_t::CLUSTER>(stream, &back));
      EXPECT_EQ(expected.timestamp, back.timestamp);
      EXPECT_EQ(expected.num_preceding_reads, back.num_preceding_reads);
    }
  }
}

TEST(FifoEnforcerTest, OutOfOrderArrivalsPassInIssueOrder) {
  // Issued R1, R2, W1, R3; they arrive as R3, W1, R2, R1.
  fifo_enforcer_source_t source;
  fifo_enforcer_read_token_t r1 = source.enter_read(), r2 = source.enter_read();
  fifo_enforcer_write_token_t w1 = source.enter_write();
  fifo_enforcer_read_token_t r3 = source.enter_read();

  fifo_enforcer_sink_t sink;
  fifo_enforcer_sink_t::exit_read_t exit_r3(&sink, r3);
  fifo_enforcer_sink_t::exit_write_t exit_w1(&sink, w1);
  EXPECT_FALSE(exit_r3.is_pulsed());
  EXPECT_FALSE(exit_w1.is_pulsed());
  fifo_enforcer_sink_t::exit_read_t exit_r2(&sink, r2);
  fifo_enforcer_sink_t::exit_read_t exit_r1;
  exit_r1.begin(&sink, r1);
  // Both reads before the write pass on arrival and may run together.
  EXPECT_TRUE(exit_r2.is_pulsed());
  EXPECT_TRUE(exit_r1.is_pulsed());
  exit_r2.end();
  EXPECT_FALSE(exit_w1.is_pulsed());
  exit_r1.end();
  EXPECT_TRUE(exit_w1.is_pulsed());
  EXPECT_FALSE(exit_r3.is_pulsed());
  exit_w1.end();
  EXPECT_TRUE(exit_r3.is_pulsed());
}

TEST(FifoEnforcerTest, ExitsEndedBeforeTheirTurnDoNotBlockLaterOnes) {
  fifo_enforcer_source_t source;
  fifo_enforcer_write_token_t w1 = source.enter_write();
  fifo_enforcer_read_token_t r1 = source.enter_read();
  fifo_enforcer_write_token_t w2 = source.enter_write();
  fifo_enforcer_write_token_t w3 = source.enter_write();

  fifo_enforcer_sink_t sink;
  auto exit_r1 = std::make_unique<fifo_enforcer_sink_t::exit_read_t>(&sink, r1);
  auto exit_w2 = std::make_unique<fifo_enforcer_sink_t::exit_write_t>(&sink, w2);
  fifo_enforcer_sink_t::exit_write_t exit_w3(&sink, w3);
  // Both give up while still waiting; stand-ins keep their places.
  exit_r1.reset();
  exit_w2->end();
  exit_w2.reset();
  EXPECT_FALSE(exit_w3.is_pulsed());
  {
    fifo_enforcer_sink_t::exit_write_t exit_w1(&sink, w1);
    EXPECT_TRUE(exit_w1.is_pulsed());
    EXPECT_FALSE(exit_w3.is_pulsed());
  }
  // Ending w1 lets the stand-ins of r1 and w2 count themselves as finished, in turn.
  EXPECT_TRUE(exit_w3.is_pulsed());
}

TEST(FifoEnforcerTest, SinkWithOnlyStandInsWaitingCanBeDestroyed) {
  fifo_enforcer_source_t source;
  fifo_enforcer_write_token_t w1 = source.enter_write();
  fifo_enforcer_read_token_t r1 = source.enter_read();
  fifo_enforcer_write_token_t w2 = source.enter_write();
  (void)w1;
  fifo_enforcer_sink_t sink;
  { fifo_enforcer_sink_t::exit_read_t exit_r1(&sink, r1); }
  { fifo_enforcer_sink_t::exit_write_t exit_w2(&sink, w2); }
  // The stand-ins are freed by the sink's destructor (the leak checker would see them otherwise).
}

TEST(FifoEnforcerTest, DestroyingASinkWithARealExitWaitingCrashes) {
  struct case_t {
    bool write;
    const char *message;
  };
  for (const case_t &c :
       {case_t{false, "illegal to destroy fifo_enforcer_sink_t while outstanding exit_read_t objects exist"},
        case_t{true, "illegal to destroy fifo_enforcer_sink_t while outstanding exit_write_t objects exist"}}) {
    EXPECT_TRUE(test_support::stops_with(
        [&] {
          fifo_enforcer_source_t source;
          source.enter_write();
          fifo_enforcer_read_token_t read = source.enter_read();
          fifo_enforcer_write_token_t write = source.enter_write();
          auto sink = std::make_unique<fifo_enforcer_sink_t>();
          if (c.write) {
            new fifo_enforcer_sink_t::exit_write_t(sink.get(), write);
          } else {
            new fifo_enforcer_sink_t::exit_read_t(sink.get(), read);
          }
          sink.reset();
        },
        c.message));
  }
}

// Many operations issued at a source reach the sink in a random order, each in its own coroutine, some of them
// interrupted while they wait. Every operation that runs checks that it runs in its turn.
TEST(FifoEnforcerTest, RandomArrivalsRunInIssueOrder) {
  enum class state_t { issued, running, done };
  struct op_t {
    bool write;
    bool interrupt;
    fifo_enforcer_read_token_t read_token;
    fifo_enforcer_write_token_t write_token;
    state_t state = state_t::issued;
  };
  for (int seed = 0; seed < 20; ++seed) {
    std::mt19937 rng(seed);
    std::vector<op_t> ops(60);
    fifo_enforcer_source_t source;
    for (op_t &op : ops) {
      op.write = rng() % 3 == 0;
      op.interrupt = rng() % 5 == 0;
      if (op.write) {
        op.write_token = source.enter_write();
      } else {
        op.read_token = source.enter_read();
      }
    }
    std::vector<size_t> arrival(ops.size());
    for (size_t i = 0; i < arrival.size(); ++i) arrival[i] = i;
    std::shuffle(arrival.begin(), arrival.end(), rng);
    std::vector<int> delays(ops.size());
    for (int &d : delays) d = rng() % 4;

    int ran = 0, interrupted = 0;
    run_in_thread_pool(
        [&] {
          fifo_enforcer_sink_t sink;
          size_t finished = 0;
          for (size_t k : arrival) {
            coro_t::spawn_sometime([&, k] {
              op_t &op = ops[k];
              for (int i = 0; i < delays[k]; ++i) coro_t::yield();
              fifo_enforcer_sink_t::exit_read_t read_exit;
              fifo_enforcer_sink_t::exit_write_t write_exit;
              signal_t *exit = &read_exit;
              if (op.write) {
                write_exit.begin(&sink, op.write_token);
                exit = &write_exit;
              } else {
                read_exit.begin(&sink, op.read_token);
              }
              cond_t interruptor;
              if (op.interrupt) interruptor.pulse();
              try {
                wait_interruptible(exit, &interruptor);
              } catch (const interrupted_exc_t &) {
                // Gives up its place; the exits end on destruction.
                op.state = state_t::done;
                ++interrupted;
                ++finished;
                return;
              }
              for (size_t j = 0; j < ops.size(); ++j) {
                if (j < k && (op.write || ops[j].write)) {
                  EXPECT_EQ(state_t::done, ops[j].state) << "seed " << seed << ": op " << k << " overtook " << j;
                }
                if (ops[j].state == state_t::running) {
                  EXPECT_FALSE(op.write || ops[j].write) << "seed " << seed << ": " << k << " ran with " << j;
                }
              }
              op.state = state_t::running;
              ++ran;
              for (int i = 0; i < delays[k]; ++i) coro_t::yield();
              op.state = state_t::done;
              ++finished;
            });
          }
          // Far more passes than the operations need; an operation that never gets its turn fails here.
          for (int pass = 0; finished < ops.size(); ++pass) {
            ASSERT_LT(pass, 100000) << "seed " << seed << ": stuck with " << finished << " finished";
            coro_t::yield();
          }
        },
        1);
    EXPECT_EQ(static_cast<int>(ops.size()), ran + interrupted) << "seed " << seed;
    EXPECT_GT(interrupted, 0) << "seed " << seed;
  }
}

}  // namespace fifo_enforcer_test
}  // namespace
