// The event loop on its own: what one pass does and in which order, withdrawn posts, wake-ups from other threads
// (only of a loop that waits), the timer, a ready handle reported while posted work never runs out, and reports
// collected at once of which a forgotten handle's is dropped.

#include "runtime/event_queue.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/event_callback.hpp"
#include "runtime/work_counts.hpp"
#include "support/thread_state.hpp"

namespace {
namespace event_queue_test {

// Records what happened in which order and stops the loop after a given number of passes.
class recording_parent_t : public linux_queue_parent_t {
 public:
  explicit recording_parent_t(int passes) : passes_left_(passes) {}
  void pump() override {
    log.push_back("pump");
    --passes_left_;
  }
  bool should_shut_down() override { return passes_left_ <= 0 || stop.load(); }

  std::vector<std::string> log;
  std::atomic<bool> stop{false};

 private:
  int passes_left_;
};

class logging_callback_t : public linux_event_callback_t, public timer_provider_callback_t {
 public:
  logging_callback_t(std::vector<std::string> *log, std::string name) : log_(log), name_(std::move(name)) {}
  void on_event(int mask) override { log_->push_back(name_ + ":" + format_event_mask(mask)); }
  void on_timer() override { log_->push_back(name_ + ":timer"); }

 private:
  std::vector<std::string> *log_;
  std::string name_;
};

// Stops the loop at the end of the pass that runs it.
class stopper_t : public linux_event_callback_t {
 public:
  explicit stopper_t(recording_parent_t *p) : parent_(p) {}
  void on_event(int) override { parent_->stop = true; }

 private:
  recording_parent_t *parent_;
};

TEST(EventQueueTest, EachPassRunsTheDueTimerThenOneCallbackThenThePump) {
  recording_parent_t parent(3);
  iocp_event_queue_t queue(&parent);
  logging_callback_t a(&parent.log, "a"), b(&parent.log, "b"), t(&parent.log, "t");
  queue.post(&a);
  queue.post(&b);
  queue.post(&a);
  // Already due: it fires in the first pass, ahead of the callback that came with it.
  queue.schedule_timer(get_ticks() - 1, &t);
  queue.run();
  EXPECT_EQ((std::vector<std::string>{"t:timer", "a:in", "pump", "b:in", "pump", "a:in", "pump"}), parent.log);
}

TEST(EventQueueTest, AWithdrawnCallbackGetsNoneOfItsPendingPosts) {
  recording_parent_t parent(2);
  iocp_event_queue_t queue(&parent);
  logging_callback_t a(&parent.log, "a"), b(&parent.log, "b");
  queue.post(&a);
  queue.post(&b);
  queue.post(&a);
  queue.withdraw(&a);
  // Posts after the withdrawal count again.
  queue.post(&a);
  queue.run();
  EXPECT_EQ((std::vector<std::string>{"b:in", "pump", "a:in", "pump"}), parent.log);
}

// Every post to a loop that has gone back to sleep wakes it again.
TEST(EventQueueTest, APostFromAnotherThreadWakesAnIdleLoop) {
  recording_parent_t parent(1000);
  iocp_event_queue_t queue(&parent);
  stopper_t stopper(&parent);
  logging_callback_t a(&parent.log, "a");
  // No timer is armed, so the loop waits without a time-out until the post arrives.
  const pid_t loop_thread = test_support::current_thread_id();
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(test_support::wait_until_asleep(loop_thread));
      queue.post(&a);
    }
    EXPECT_TRUE(test_support::wait_until_asleep(loop_thread));
    queue.post(&stopper);
  });
  queue.run();
  poster.join();
  EXPECT_EQ((std::vector<std::string>{"a:in", "pump", "a:in", "pump", "a:in", "pump", "pump"}), parent.log);
}

TEST(EventQueueTest, OnlyAPostToAWaitingLoopWakesIt) {
  recording_parent_t parent(1000);
  iocp_event_queue_t queue(&parent);
  std::atomic<bool> posted{false};
  // The first callback keeps the loop busy until the other thread has made its posts.
  class busy_t : public linux_event_callback_t {
   public:
    explicit busy_t(std::atomic<bool> *posted) : posted_(posted) {}
    void on_event(int) override {
      while (!posted_->load()) std::this_thread::yield();
    }

   private:
    std::atomic<bool> *posted_;
  } busy(&posted);
  stopper_t stopper(&parent);
  logging_callback_t a(&parent.log, "a");
  queue.post(&busy);

  const bool was_counting = work_counts::counting.exchange(true);
  const int64_t wakeups_before = work_counts::total(work_counts::count_t::loop_wakeups);
  int64_t wakeups_while_busy = -1;
  const pid_t loop_thread = test_support::current_thread_id();
  std::thread poster([&] {
    // The loop is in the busy callback (it was posted before the loop ran): these posts wait in the queue.
    for (int i = 0; i < 3; ++i) queue.post(&a);
    wakeups_while_busy = work_counts::total(work_counts::count_t::loop_wakeups) - wakeups_before;
    posted = true;
    // Once the loop has run them and waits, a post has to wake it.
    EXPECT_TRUE(test_support::wait_until_asleep(loop_thread));
    queue.post(&stopper);
  });
  queue.run();
  poster.join();
  const int64_t wakeups = work_counts::total(work_counts::count_t::loop_wakeups) - wakeups_before;
  work_counts::counting = was_counting;

  EXPECT_EQ(0, wakeups_while_busy);
  EXPECT_EQ(1, wakeups);
  EXPECT_EQ((std::vector<std::string>{"pump", "a:in", "pump", "a:in", "pump", "a:in", "pump", "pump"}), parent.log);
}

TEST(EventQueueTest, ATimerWakesTheLoopNoEarlierThanItsDeadline) {
  recording_parent_t parent(1);
  iocp_event_queue_t queue(&parent);
  logging_callback_t t(&parent.log, "t");
  const ticks_t deadline = get_ticks() + 15 * 1000000 + 1;
  queue.schedule_timer(deadline, &t);
  queue.run();
  EXPECT_GE(get_ticks(), deadline);
  EXPECT_EQ((std::vector<std::string>{"t:timer", "pump"}), parent.log);
}

TEST(EventQueueTest, AnUnscheduledTimerDoesNotFire) {
  recording_parent_t parent(2);
  iocp_event_queue_t queue(&parent);
  logging_callback_t t(&parent.log, "t"), a(&parent.log, "a");
  queue.schedule_timer(get_ticks() - 1, &t);
  queue.unschedule_timer();
  queue.post(&a);
  queue.post(&a);
  queue.run();
  EXPECT_EQ((std::vector<std::string>{"a:in", "pump", "a:in", "pump"}), parent.log);
}

// The loop looks at its handles only every few passes while callbacks are waiting, but a callback that posts itself
// again at every call does not keep a ready handle from being reported within that many passes, nor the report
// from coming again as often while the handle keeps becoming ready.
TEST(EventQueueTest, AReadyHandleIsReportedWhilePostedWorkNeverRunsOut) {
  const int passes = 64;
  recording_parent_t parent(passes);
  iocp_event_queue_t queue(&parent);
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  class reposter_t : public linux_event_callback_t {
   public:
    reposter_t(iocp_event_queue_t *queue, std::vector<std::string> *log, int write_fd)
        : queue_(queue), log_(log), write_fd_(write_fd) {}
    void on_event(int) override {
      log_->push_back("r");
      // The handle becomes ready anew at every pass.
      EXPECT_EQ(1, write(write_fd_, "x", 1));
      queue_->post(this);
    }

   private:
    iocp_event_queue_t *queue_;
    std::vector<std::string> *log_;
    int write_fd_;
  } reposter(&queue, &parent.log, fds[1]);
  logging_callback_t reader(&parent.log, "p");
  queue.post(&reposter);
  queue.watch_handle(fds[0], &reader);
  queue.run();
  queue.forget_handle(fds[0], &reader);
  close(fds[0]);
  close(fds[1]);

  const auto first = std::find(parent.log.begin(), parent.log.end(), "p:in");
  ASSERT_NE(parent.log.end(), first);
  EXPECT_LE(std::count(parent.log.begin(), first, "pump"), 16);
  const auto reports = std::count(parent.log.begin(), parent.log.end(), "p:in");
  EXPECT_GE(reports, passes / 16 - 1);
  EXPECT_GE(std::count(parent.log.begin(), parent.log.end(), "r"), passes - reports);
}

// One look at the handles collects the reports of every ready one; a handle forgotten before its collected report
// was handed out reports nothing more.
TEST(EventQueueTest, AHandleForgottenBeforeItsCollectedReportReportsNothing) {
  recording_parent_t parent(1000);
  iocp_event_queue_t queue(&parent);
  // Posted work that goes on for 64 passes, in which the loop looks at the handles on every sixteenth, then stops it.
  struct reposter_t : public linux_event_callback_t {
    void on_event(int) override {
      if (--left == 0) {
        parent->stop = true;
        return;
      }
      queue->post(this);
    }
    iocp_event_queue_t *queue = nullptr;
    recording_parent_t *parent = nullptr;
    int left = 64;
  } reposter;
  reposter.queue = &queue;
  reposter.parent = &parent;
  // The first of the three to be reported takes the other two off the queue and starts the posted work.
  struct reader_t : public linux_event_callback_t {
    void on_event(int) override {
      log->push_back("reported");
      if (log->size() == 1)
        queue->post(reposter);
      for (reader_t &other : *all) {
        if (&other != this && other.watched) {
          queue->forget_handle(other.fds[0], &other);
          other.watched = false;
        }
      }
    }
    iocp_event_queue_t *queue = nullptr;
    linux_event_callback_t *reposter = nullptr;
    std::vector<reader_t> *all = nullptr;
    std::vector<std::string> *log = nullptr;
    int fds[2] = {-1, -1};
    bool watched = false;
  };
  std::vector<reader_t> readers(3);
  for (reader_t &r : readers) {
    ASSERT_EQ(0, pipe(r.fds));
    r.queue = &queue;
    r.reposter = &reposter;
    r.all = &readers;
    r.log = &parent.log;
  }
  for (reader_t &r : readers) {
    queue.watch_handle(r.fds[0], &r);
    r.watched = true;
    ASSERT_EQ(1, write(r.fds[1], "x", 1));
  }
  queue.run();

  EXPECT_EQ(1, std::count(parent.log.begin(), parent.log.end(), "reported"));
  for (reader_t &r : readers) {
    if (r.watched)
      queue.forget_handle(r.fds[0], &r);
    close(r.fds[0]);
    close(r.fds[1]);
  }
}

TEST(EventQueueTest, EventMaskText) {
  const struct {
    int mask;
    const char *text;
  } cases[] = {{0, "(none)"},
               {poll_event_in, "in"},
               {poll_event_out | poll_event_hup, "out hup"},
               {poll_event_in | poll_event_rdhup, "in rdhup"},
               {poll_event_in | poll_event_out | poll_event_err | poll_event_hup, "in out err hup"}};
  for (const auto &c : cases) EXPECT_EQ(c.text, format_event_mask(c.mask)) << c.mask;
}

}  // namespace event_queue_test
}  // namespace
