// Tests of the read/write lock: who may read and write as places join and leave, the waiting acquirer, interrupted
// waits, moves, and the misuse crashes. Also the first come, first served new_mutex_t built on it.

#include "core/concurrency/rwlock.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/new_mutex.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace rwlock_test {

// "-" nothing yet, "r" may read, "rw" may read and write.
std::string grant(const rwlock_in_line_t &acq) {
  // The write signal is asked for only on a writer, because asking a reader for it ends the
  // process. A place that was moved from has no pulsed read signal and gives "-".
  if (!acq.read_signal()->is_pulsed()) return "-";
  if (acq.access() == access_t::write && acq.write_signal()->is_pulsed()) return "rw";
  return "r";
}

// Runs the body inside a coroutine of a one-thread pool.
template <class body_t>
void in_pool(const body_t &body) {
  run_in_thread_pool([&] { body(); }, 1);
}

TEST(RwlockTest, AWaitingWriterBlocksLaterReaders) {
  in_pool([] {
    // Declared before the places so that it is destroyed after them; a lock destroyed with anyone
    // still in line ends the process.
    rwlock_t lock;
    rwlock_in_line_t r1(&lock, access_t::read);
    auto w2 = std::make_unique<rwlock_in_line_t>(&lock, access_t::write);
    rwlock_in_line_t r3(&lock, access_t::read);
    EXPECT_EQ("r", grant(r1));
    // The writer already learns that only readers are ahead of it.
    EXPECT_EQ("r", grant(*w2));
    EXPECT_EQ("-", grant(r3));
    r1.reset();
    EXPECT_EQ("rw", grant(*w2));
    EXPECT_EQ("-", grant(r3));
    w2.reset();
    EXPECT_EQ("r", grant(r3));
  });
}

TEST(RwlockTest, WriterWritesOnlyOnceEveryReaderAheadHasLeft) {
  // Readers r1, r2 hold and w3 waits; the readers leave in either order.
  for (bool first_leaves_first : {true, false}) {
    in_pool([&] {
      rwlock_t lock;
      rwlock_in_line_t r1(&lock, access_t::read);
      rwlock_in_line_t r2(&lock, access_t::read);
      rwlock_in_line_t w3(&lock, access_t::write);
      rwlock_in_line_t r4(&lock, access_t::read);
      EXPECT_EQ("r", grant(r2));
      EXPECT_EQ("r", grant(w3));
      (first_leaves_first ? r1 : r2).reset();
      // One reader is still ahead, whichever left first, so the writer may read but not yet write.
      EXPECT_EQ("r", grant(w3));
      (first_leaves_first ? r2 : r1).reset();
      EXPECT_EQ("rw", grant(w3));
      // r4 is behind a writer for the whole test and so gets nothing, even while r1, r2 and w3 may
      // all read.
      EXPECT_EQ("-", grant(r4));
    });
  }
}

TEST(RwlockTest, WriterBehindAWriterGetsNothingUntilItIsFirst) {
  in_pool([] {
    rwlock_t lock;
    auto w1 = std::make_unique<rwlock_in_line_t>(&lock, access_t::write);
    // Joining an empty line gives both signals before the constructor returns.
    EXPECT_EQ("rw", grant(*w1));
    rwlock_in_line_t w2(&lock, access_t::write);
    rwlock_in_line_t r3(&lock, access_t::read);
    // A writer ahead withholds even the read signal, unlike readers ahead, which leave a waiting
    // writer with "r".
    EXPECT_EQ("-", grant(w2));
    w1.reset();
    EXPECT_EQ("rw", grant(w2));
    EXPECT_EQ("-", grant(r3));
  });
}

TEST(RwlockTest, ReadersAfterAWriterAllReadOnceItLeaves) {
  in_pool([] {
    rwlock_t lock;
    auto w1 = std::make_unique<rwlock_in_line_t>(&lock, access_t::write);
    rwlock_in_line_t r2(&lock, access_t::read);
    rwlock_in_line_t r3(&lock, access_t::read);
    rwlock_in_line_t w4(&lock, access_t::write);
    rwlock_in_line_t r5(&lock, access_t::read);
    // The line is now r2, r3, w4, r5. Read signals go from the head up to and including the first
    // writer, so r2, r3 and w4 may read and r5 may not.
    w1.reset();
    EXPECT_EQ("r", grant(r2));
    EXPECT_EQ("r", grant(r3));
    EXPECT_EQ("r", grant(w4));
    EXPECT_EQ("-", grant(r5));
  });
}

TEST(RwlockTest, WaitingAcquirersResumeInLineOrder) {
  std::vector<std::string> log;
  in_pool([&] {
    rwlock_t lock;
    auto writer = std::make_unique<rwlock_acq_t>(&lock, access_t::write);
    int done = 0;
    auto take = [&](const char *name, access_t access) {
      // name and access are captured by value because take returns, and its parameters end, while
      // the coroutine is still waiting.
      coro_t::spawn_now_dangerously([&, name, access] {
        rwlock_acq_t acq(&lock, access);
        log.push_back(std::string(name) + " in");
        // Holding the lock across a yield lets the two readers overlap: "r2 in" comes before "r1
        // out", while w3 enters only after both are out.
        coro_t::yield();
        log.push_back(std::string(name) + " out");
        ++done;
      });
    };
    // Each call runs until it blocks behind the writer, so the order of these calls is the order
    // in line.
    take("r1", access_t::read);
    take("r2", access_t::read);
    take("w3", access_t::write);
    EXPECT_TRUE(log.empty());
    writer.reset();
    while (done < 3) coro_t::yield();
  });
  EXPECT_EQ((std::vector<std::string>{"r1 in", "r2 in", "r1 out", "r2 out", "w3 in", "w3 out"}), log);
}

TEST(RwlockTest, InterruptedAcquirerLeavesTheLine) {
  in_pool([] {
    rwlock_t lock;
    auto w1 = std::make_unique<rwlock_in_line_t>(&lock, access_t::write);
    cond_t interruptor;
    bool interrupted = false;
    bool finished = false;
    coro_t::spawn_now_dangerously([&] {
      try {
        // The pulse makes the constructor throw, so acq never comes into being and its place in
        // line has to be given up as part of that failure.
        rwlock_acq_t acq(&lock, access_t::write, &interruptor);
        ADD_FAILURE() << "acquired the lock";
      } catch (const interrupted_exc_t &) {
        interrupted = true;
      }
      finished = true;
    });
    // Queued behind the second writer on purpose: if the interrupted place stayed in line, this
    // reader would still be blocked after w1 leaves.
    rwlock_in_line_t r3(&lock, access_t::read);
    interruptor.pulse();
    while (!finished) coro_t::yield();
    EXPECT_TRUE(interrupted);
    // The departure alone grants nothing, since w1 still holds the lock.
    EXPECT_EQ("-", grant(r3));
    // Without the interrupted writer in between, the reader reads as soon as the first writer leaves.
    w1.reset();
    EXPECT_EQ("r", grant(r3));
  });
}

TEST(RwlockTest, MovedPlaceKeepsItsPositionAndSignals) {
  in_pool([] {
    rwlock_t lock;
    rwlock_in_line_t r1(&lock, access_t::read);
    rwlock_in_line_t w2(&lock, access_t::write);
    rwlock_in_line_t moved(std::move(w2));
    EXPECT_EQ("-", grant(w2));
    EXPECT_EQ("r", grant(moved));
    rwlock_in_line_t r3(&lock, access_t::read);
    // Move-assign onto a place that holds another line position: it leaves that position first.
    rwlock_in_line_t target(&lock, access_t::read);
    // The line was r1, moved, r3, target. Now target stands second as a writer and its old read
    // place at the end is gone, so r1's departure gives it both signals while r3 keeps waiting.
    target = std::move(moved);
    r1.reset();
    EXPECT_EQ("rw", grant(target));
    EXPECT_EQ("-", grant(r3));
    target.reset();
    EXPECT_EQ("r", grant(r3));
  });
}

TEST(RwlockTest, MisuseCrashes) {
  struct case_t {
    const char *what;
    void (*body)();
    const char *message;
  };
  const case_t cases[] = {
      {"write signal of a reader",
       [] {
         rwlock_t lock;
         rwlock_in_line_t r(&lock, access_t::read);
         r.write_signal();
       },
       "Guarantee failed: [access_ == access_t::write] "},
      {"lock destroyed with a place in line",
       [] {
         auto lock = std::make_unique<rwlock_t>();
         // Left allocated on purpose: a scoped place would leave the line by itself, and the lock
         // would then be destroyed with nobody in it.
         new rwlock_in_line_t(lock.get(), access_t::read);
         lock.reset();
       },
       "Guarantee failed: [acqs_.empty()] "},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.message)) << c.what;
  }
}

TEST(NewMutexTest, AcquisitionsAreGrantedInArrivalOrder) {
  std::vector<int> order;
  in_pool([&] {
    new_mutex_t mutex;
    cond_t never;
    auto first = std::make_unique<new_mutex_in_line_t>(&mutex);
    EXPECT_TRUE(first->acq_signal()->is_pulsed());
    new_mutex_in_line_t second(&mutex);
    EXPECT_FALSE(second.acq_signal()->is_pulsed());
    int done = 0;
    for (int i = 3; i <= 4; ++i) {
      // Both coroutines queue up at once behind second, 3 before 4. The value i is copied because
      // the loop moves on while they wait.
      coro_t::spawn_now_dangerously([&, i] {
        new_mutex_acq_t acq(&mutex, &never);
        order.push_back(i);
        ++done;
      });
    }
    first.reset();
    // The hand-over happens within the reset: the signal is pulsed without any yield in between.
    EXPECT_TRUE(second.acq_signal()->is_pulsed());
    order.push_back(2);
    // Gives coroutines 3 and 4 a turn while second still holds the mutex; had either got in too
    // early, it would still be logged after 2, but both are expected to remain blocked until
    // second leaves.
    coro_t::yield();
    second.reset();
    while (done < 2) coro_t::yield();
  });
  EXPECT_EQ((std::vector<int>{2, 3, 4}), order);
}

TEST(NewMutexTest, InterruptedAcquisitionLeavesTheLine) {
  in_pool([] {
    new_mutex_t mutex;
    cond_t interruptor;
    auto holder = std::make_unique<new_mutex_in_line_t>(&mutex);
    bool interrupted = false;
    coro_t::spawn_now_dangerously([&] {
      try {
        new_mutex_acq_t acq(&mutex, &interruptor);
      } catch (const interrupted_exc_t &) {
        interrupted = true;
      }
    });
    // Joins behind the coroutine that is about to be interrupted, so it can be granted on the
    // holder's release only if that coroutine has left the line.
    new_mutex_in_line_t next(&mutex);
    interruptor.pulse();
    while (!interrupted) coro_t::yield();
    holder.reset();
    EXPECT_TRUE(next.acq_signal()->is_pulsed());
  });
}

}  // namespace rwlock_test
}  // namespace
