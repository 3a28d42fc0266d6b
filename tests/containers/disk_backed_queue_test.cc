// The disk-backed queue over its own store in a temporary directory: order and bytes of items across many chain
// blocks and items held in blob trees, pushes of several items in one transaction, producers and a consumer in
// concurrent coroutines, the file's removal, and popping an empty queue.

#include "containers/disk_backed_queue.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "arch/runtime/coroutines.hpp"
#include "concurrency/cond_var.hpp"
#include "containers/archive/archive.hpp"
#include "containers/archive/string_stream.hpp"
#include "perfmon/core.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/child_process.hpp"

namespace {

using serializer_test::disk_env_t;
using serializer_test::run_with_disk;

void set_message(const std::string &bytes, write_message_t *wm) { wm->append(bytes.data(), bytes.size()); }

std::string pop_string(disk_backed_queue_t *queue) {
  write_message_t wm;
  copying_viewer_t viewer(&wm);
  queue->pop(&viewer);
  string_stream_t stream;
  EXPECT_EQ(0, send_write_message(&stream, &wm));
  return stream.str();
}

std::string item(std::mt19937 *rng, int64_t n) {
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>((*rng)() & 0xff);
  return s;
}

// Item lengths: empty, inline in the reference, one leaf, several leaves, and a tree of two levels.
int64_t random_length(std::mt19937 *rng) {
  static const int64_t limits[] = {1, 251, 4084, 20000, 130000};
  const int kind = (*rng)() % 10;
  if (kind < 6)
    return (*rng)() % limits[1];  // mostly small: many references per chain block
  if (kind < 8)
    return 251 + (*rng)() % limits[2];
  if (kind < 9)
    return (*rng)() % limits[3];
  return 122521 + (*rng)() % (limits[4] - 122521);
}

TEST(DiskBackedQueue, ItemsComeOutInOrderWithTheirBytes) {
  run_with_disk([](disk_env_t *disk) {
    perfmon_collection_t stats;
    disk_backed_queue_t queue(disk->io(), disk->path("queue"), &stats);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(0, queue.size());

    std::mt19937 rng(1);
    std::deque<std::string> model;
    // Waves of pushes and pops: the chain grows over many blocks, empties completely and grows again.
    for (int wave = 0; wave < 6; ++wave) {
      const int pushes = wave % 3 == 2 ? 30 : 120;
      for (int n = 0; n < pushes; ++n) {
        std::string bytes = item(&rng, random_length(&rng));
        write_message_t wm;
        set_message(bytes, &wm);
        queue.push(wm);
        model.push_back(std::move(bytes));
      }
      ASSERT_EQ(static_cast<int64_t>(model.size()), queue.size());
      const size_t pops = wave % 3 == 2 ? model.size() : model.size() / 2;
      for (size_t n = 0; n < pops; ++n) {
        ASSERT_EQ(model.front(), pop_string(&queue)) << wave << " " << n;
        model.pop_front();
        ASSERT_EQ(static_cast<int64_t>(model.size()), queue.size());
      }
      EXPECT_EQ(model.empty(), queue.empty());
    }
  });
}

TEST(DiskBackedQueue, AVectorOfItemsIsPushedInOrder) {
  run_with_disk([](disk_env_t *disk) {
    perfmon_collection_t stats;
    disk_backed_queue_t queue(disk->io(), disk->path("queue"), &stats);
    std::mt19937 rng(2);
    std::vector<std::string> items;
    // References of 201 bytes: 20 to a chain block, so one transaction spans several blocks.
    std::vector<write_message_t> messages(70);
    for (write_message_t &wm : messages) {
      items.push_back(item(&rng, items.size() % 10 == 9 ? 9000 : 200));
      set_message(items.back(), &wm);
    }
    queue.push(messages);
    EXPECT_EQ(70, queue.size());
    for (const std::string &expected : items) {
      EXPECT_EQ(expected, pop_string(&queue));
    }
    EXPECT_TRUE(queue.empty());
  });
}

// Producers and a consumer in coroutines of one thread: every producer's items come out in its order.
TEST(DiskBackedQueue, ConcurrentProducersAndAConsumerKeepEachProducersOrder) {
  run_with_disk([](disk_env_t *disk) {
    perfmon_collection_t stats;
    disk_backed_queue_t queue(disk->io(), disk->path("queue"), &stats);
    constexpr int PRODUCERS = 4;
    constexpr int ITEMS = 40;
    cond_t producers_done[PRODUCERS];
    for (int p = 0; p < PRODUCERS; ++p) {
      coro_t::spawn_sometime([&, p] {
        std::mt19937 rng(10 + p);
        for (int n = 0; n < ITEMS; ++n) {
          // The producer and the sequence number first, then filler of some length.
          std::string bytes = std::to_string(p) + ":" + std::to_string(n) + ":";
          bytes += item(&rng, random_length(&rng));
          write_message_t wm;
          set_message(bytes, &wm);
          queue.push(wm);
        }
        producers_done[p].pulse();
      });
    }
    std::vector<int> next(PRODUCERS, 0);
    int popped = 0;
    while (popped < PRODUCERS * ITEMS) {
      if (queue.empty()) {
        coro_t::yield();
        continue;
      }
      const std::string bytes = pop_string(&queue);
      const size_t colon = bytes.find(':');
      const size_t second = bytes.find(':', colon + 1);
      ASSERT_NE(std::string::npos, second);
      const int p = std::stoi(bytes.substr(0, colon));
      const int n = std::stoi(bytes.substr(colon + 1, second - colon - 1));
      ASSERT_EQ(next[p], n) << p;
      ++next[p];
      ++popped;
    }
    for (cond_t &done : producers_done) done.wait_lazily_unordered();
    EXPECT_TRUE(queue.empty());
  });
}

TEST(DiskBackedQueue, TheFileIsDeletedWithTheQueue) {
  run_with_disk([](disk_env_t *disk) {
    const std::string path = disk->path("queue");
    perfmon_collection_t stats;
    {
      disk_backed_queue_t queue(disk->io(), path, &stats);
      write_message_t wm;
      set_message(std::string(5000, 'x'), &wm);
      queue.push(wm);
      EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
  });
}

TEST(DiskBackedQueue, PoppingAnEmptyQueueStopsTheProcess) {
  test_support::child_result_t res = test_support::run_in_child([] {
    run_with_disk([](disk_env_t *disk) {
      perfmon_collection_t stats;
      disk_backed_queue_t queue(disk->io(), disk->path("queue"), &stats);
      write_message_t wm;
      set_message("one", &wm);
      queue.push(wm);
      pop_string(&queue);
      pop_string(&queue);
    });
  });
  EXPECT_TRUE(res.crashed());
  EXPECT_NE(std::string::npos, res.err.find("Guarantee failed: [size() != 0] ")) << res.err;
}

}  // namespace
