// The queue that keeps serialized values in memory up to a budget and spills the rest to a file of its own: values
// within the budget never touch the disk, values beyond it go through the file and come back in push order, the
// file is removed once everything is back in memory (and a later overflow makes a new one), pushes while spilling
// and takes interleave in any way without reordering, and destroying a spilling queue removes its file.

#include "disk_queue/disk_backed_queue_wrapper.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <random>
#include <string>

#include "base/base_path.hpp"
#include "base/serializer_file_path.hpp"
#include "core/concurrency/cond_var.hpp"
#include "perfmon/core.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/serializer_test_util.hpp"

namespace {
namespace disk_backed_queue_wrapper_test {

using serializer_test::disk_env_t;
using serializer_test::run_with_disk;
using queue_t = disk_backed_queue_wrapper_t<std::string>;

// Pulses a condition whenever the queue's availability changes.
class availability_waiter_t : public availability_callback_t {
 public:
  explicit availability_waiter_t(queue_t *queue) : queue_(queue) { queue_->availability()->set_callback(this); }
  ~availability_waiter_t() override { queue_->availability()->unset_callback(); }
  void on_source_availability_changed() override { changed_.pulse_if_not_already_pulsed(); }

  // Takes the next value, waiting until one is in memory.
  std::string pop() {
    while (!queue_->availability()->get()) {
      changed_.wait_lazily_unordered();
      changed_.reset();
    }
    return queue_->pop();
  }

 private:
  queue_t *queue_;
  cond_t changed_;
};

std::string value(int n, size_t length) {
  std::string s = std::to_string(n) + ":";
  s.resize(length, static_cast<char>('a' + n % 26));
  return s;
}

struct queue_env_t {
  explicit queue_env_t(disk_env_t *disk, int64_t budget)
      : path(base_path_t(disk->dir()), "queue_file"), queue(disk->io(), path, &stats, budget) {}
  bool file_exists() const { return std::filesystem::exists(path.permanent_path()); }

  serializer_file_path_t path;
  perfmon_collection_t stats;
  queue_t queue;
};

TEST(DiskBackedQueueWrapper, ValuesWithinTheBudgetStayInMemory) {
  run_with_disk([](disk_env_t *disk) {
    queue_env_t env(disk, 100000);
    EXPECT_FALSE(env.queue.availability()->get());
    for (int n = 0; n < 50; ++n) env.queue.push(value(n, 1000));
    EXPECT_EQ(50u, env.queue.size());
    EXPECT_FALSE(env.queue.is_spilling());
    EXPECT_FALSE(env.file_exists());
    EXPECT_TRUE(env.queue.availability()->get());
    for (int n = 0; n < 50; ++n) ASSERT_EQ(value(n, 1000), env.queue.pop());
    EXPECT_FALSE(env.queue.availability()->get());
    EXPECT_EQ(0u, env.queue.size());
  });
}

// Budget of 10,000 bytes and values of about 3,000: the fifth value and all after it go to the file while the
// memory part is full, and come back as the consumer makes room.
TEST(DiskBackedQueueWrapper, ValuesBeyondTheBudgetGoThroughTheFileInOrder) {
  run_with_disk([](disk_env_t *disk) {
    queue_env_t env(disk, 10000);
    for (int round = 0; round < 2; ++round) {
      for (int n = 0; n < 200; ++n) env.queue.push(value(n, 3000 + n));
      EXPECT_TRUE(env.queue.is_spilling());
      EXPECT_TRUE(env.file_exists());
      EXPECT_EQ(200u, env.queue.size());
      availability_waiter_t waiter(&env.queue);
      for (int n = 0; n < 200; ++n) ASSERT_EQ(value(n, 3000 + n), waiter.pop()) << round;
      EXPECT_EQ(0u, env.queue.size());
      // The refill coroutine removes the file once it finds it empty; every value was back in memory by then.
      while (env.queue.is_spilling()) coro_t::yield();
      EXPECT_FALSE(env.file_exists()) << round;
    }
  });
}

// A producer and a consumer in coroutines of one thread, in random bursts: the consumer sees exactly the pushed
// sequence while the queue goes in and out of spilling.
TEST(DiskBackedQueueWrapper, InterleavedPushesAndTakesKeepPushOrder) {
  run_with_disk([](disk_env_t *disk) {
    queue_env_t env(disk, 8000);
    std::mt19937 rng(7);
    constexpr int TOTAL = 800;
    bool was_spilling = false;
    cond_t producer_done;
    coro_t::spawn_sometime([&] {
      std::mt19937 producer_rng(8);
      for (int n = 0; n < TOTAL; ++n) {
        env.queue.push(value(n, 10 + producer_rng() % 2000));
        was_spilling = was_spilling || env.queue.is_spilling();
        if (producer_rng() % 50 == 0)
          coro_t::yield();
      }
      producer_done.pulse();
    });
    availability_waiter_t waiter(&env.queue);
    std::mt19937 length_rng(8);
    for (int n = 0; n < TOTAL; ++n) {
      const size_t length = 10 + length_rng() % 2000;
      length_rng();  // the producer's yield draw
      const std::string got = waiter.pop();
      ASSERT_EQ(value(n, length), got) << n;
      if (rng() % 40 == 0)
        coro_t::yield();
    }
    producer_done.wait_lazily_unordered();
    EXPECT_TRUE(was_spilling);
    EXPECT_EQ(0u, env.queue.size());
  });
}

TEST(DiskBackedQueueWrapper, DestroyingASpillingQueueRemovesItsFile) {
  run_with_disk([](disk_env_t *disk) {
    const serializer_file_path_t path(base_path_t(disk->dir()), "queue_file");
    perfmon_collection_t stats;
    {
      queue_t queue(disk->io(), path, &stats, 5000);
      for (int n = 0; n < 100; ++n) queue.push(value(n, 1000));
      // Let the refill coroutine fill the memory part and wait for room.
      for (int i = 0; i < 100; ++i) coro_t::yield();
      EXPECT_TRUE(std::filesystem::exists(path.permanent_path()));
      EXPECT_EQ(value(0, 1000), queue.pop());
    }
    EXPECT_FALSE(std::filesystem::exists(path.permanent_path()));
  });
}

}  // namespace disk_backed_queue_wrapper_test
}  // namespace
