// The disk-backed queue over its own store in a temporary directory: order and bytes of items across many chain
// blocks and items held in blob trees, pushes of several items in one transaction, producers and a consumer in
// concurrent coroutines, the file's removal, popping an empty queue, and head blocks read back spoilt.

#include "disk_queue/disk_backed_queue.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/archive/archive.hpp"
#include "base/archive/string_stream.hpp"
#include "core/concurrency/cond_var.hpp"
#include "disk_queue/disk_backed_queue_block.hpp"
#include "perfmon/core.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/log/raw_data_file.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/child_process.hpp"

namespace {
namespace disk_backed_queue_test {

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

// ---- Head blocks read back from the file.

// A head block holding the references, back to back.
std::vector<char> head_block(const std::vector<std::string> &refs, int32_t consumed) {
  std::vector<char> bytes(4088, 0);
  queue_block_t *block = reinterpret_cast<queue_block_t *>(bytes.data());
  block->next_block = NULL_BLOCK_ID;
  block->consumed_bytes = consumed;
  block->used_bytes = 0;
  for (const std::string &ref : refs) {
    memcpy(block->references + block->used_bytes, ref.data(), ref.size());
    block->used_bytes += static_cast<int32_t>(ref.size());
  }
  return bytes;
}

// A reference to a value of n bytes inline, and one to a value of the given length in blocks.
std::string small_ref(int n) {
  std::string ref(n + 1, 'v');
  ref[0] = static_cast<char>(n);
  return ref;
}
std::string big_ref(int64_t length, int ids) {
  std::string ref(1, static_cast<char>(QUEUE_MAX_REF_SIZE));
  ref.append(reinterpret_cast<const char *>(&length), 8);
  for (int i = 0; i < ids; ++i) {
    const block_id_t id = FIRST_AUX_BLOCK_ID + i;
    ref.append(reinterpret_cast<const char *>(&id), 8);
  }
  return ref;
}

TEST(DiskBackedQueue, TheOldestReferenceIsTakenOnlyFromAHeadBlockAPushCouldHaveWritten) {
  const block_size_t size = block_size_t::make_from_ser(4096);
  // Good blocks: the reference and its length come out.
  struct good_t {
    std::vector<std::string> refs;
    int32_t consumed;
    int expected_size;
  };
  const std::vector<good_t> good = {
      {{small_ref(0)}, 0, 1},
      {{small_ref(10), small_ref(250)}, 11, 251},
      {{big_ref(251, 1)}, 0, 17},
      {{small_ref(3), big_ref(30 * 4084, 30)}, 4, 249},
  };
  for (const good_t &g : good) {
    std::vector<char> bytes = head_block(g.refs, g.consumed);
    char ref[QUEUE_MAX_REF_SIZE];
    EXPECT_EQ(g.expected_size,
              take_oldest_reference(reinterpret_cast<const queue_block_t *>(bytes.data()), size, 100, ref));
    EXPECT_EQ(0, memcmp(ref, bytes.data() + 16 + g.consumed, g.expected_size));
  }

  struct bad_t {
    const char *name;
    std::function<void(queue_block_t *)> spoil;
    std::vector<std::string> refs;
    std::string message;
  };
  const std::vector<bad_t> bad = {
      {"no references",
       [](queue_block_t *b) { b->used_bytes = 0; },
       {small_ref(4)},
       "holds 0 bytes of references; a block holds 1 to 4072."},
      {"more references than a block holds",
       [](queue_block_t *b) { b->used_bytes = 4073; },
       {small_ref(4)},
       "holds 4073 bytes of references; a block holds 1 to 4072."},
      {"negative use", [](queue_block_t *b) { b->used_bytes = -16; }, {small_ref(4)}, "holds -16 bytes"},
      {"everything consumed",
       [](queue_block_t *b) { b->consumed_bytes = b->used_bytes; },
       {small_ref(4)},
       "has 5 of its 5 bytes of references consumed, yet the queue is not empty."},
      {"negative consumption",
       [](queue_block_t *b) { b->consumed_bytes = -1; },
       {small_ref(4)},
       "has -1 of its 5 bytes"},
      {"an inline reference cut short",
       [](queue_block_t *b) { b->used_bytes = 3; },
       {small_ref(4)},
       "does not fit in the 3 bytes left of its block."},
      {"a block reference cut short",
       [](queue_block_t *b) { b->used_bytes -= 8; },
       {big_ref(5000, 2)},
       "does not fit in the 17 bytes left of its block."},
      {"a negative length",
       [](queue_block_t *) {},
       {big_ref(-5, 1)},
       "has a length of -5 bytes, which its store's 100 aux blocks cannot hold."},
      {"a length that fits inline", [](queue_block_t *) {}, {big_ref(250, 1)}, "has a length of 250 bytes"},
      {"more leaves than the store has blocks",
       [](queue_block_t *) {},
       {big_ref(101 * 4084, 26)},
       "has a length of 412484 bytes, which its store's 100 aux blocks cannot hold."},
      {"a length of 2^60",
       [](queue_block_t *) {},
       {big_ref(int64_t(1) << 60, 30)},
       "has a length of 1152921504606846976"},
  };
  for (const bad_t &b : bad) {
    SCOPED_TRACE(b.name);
    std::vector<char> bytes = head_block(b.refs, 0);
    b.spoil(reinterpret_cast<queue_block_t *>(bytes.data()));
    test_support::child_result_t r = test_support::run_in_child([&] {
      char ref[QUEUE_MAX_REF_SIZE];
      take_oldest_reference(reinterpret_cast<const queue_block_t *>(bytes.data()), size, 100, ref);
    });
    EXPECT_TRUE(r.crashed()) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(b.message)) << r.err;
  }
}

// The whole queue, with its first chain block spoilt in the file after the cache has let go of it: the pop that
// reads it back stops the process with the block's check.
TEST(DiskBackedQueue, APopStopsAtAHeadBlockSpoiltInTheFile) {
  struct case_t {
    const char *name;
    int32_t field_offset;  // in the block's usable area
    int64_t value;
    size_t width;
    int pops;
    std::string message;
  };
  const std::vector<case_t> cases = {
      {"references past the block", 8, 9000, 4, 1, "holds 9000 bytes of references"},
      {"a negative length", 16 + 1, -7, 8, 1, "has a length of -7 bytes"},
      {"the chain cut after the first block", 0, -1, 8, 31,
       "links to block 18446744073709551615, but the chain goes on."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    test_support::child_result_t r = test_support::run_in_child([&] {
      run_with_disk([&](disk_env_t *disk) {
        perfmon_collection_t stats;
        const std::string path = disk->path("queue");
        disk_backed_queue_t queue(disk->io(), path, &stats);
        // Block 1, the first of the chain, takes 31 references to values of 15 leaves each; 60 more such values
        // go beyond the cache's 2 MiB, so the first block is no longer in memory.
        std::mt19937 rng(3);
        for (int batch : {31, 60}) {
          std::vector<write_message_t> messages(batch);
          for (write_message_t &wm : messages) set_message(item(&rng, 15 * 4084), &wm);
          queue.push(messages);
        }
        const int64_t offset = serializer_test::read_layout(path).entries.at(1).offset;
        serializer_test::write_file_bytes(path, offset + 8 + c.field_offset,
                                          std::string(reinterpret_cast<const char *>(&c.value), c.width));
        for (int i = 0; i < c.pops; ++i) pop_string(&queue);
        fprintf(stderr, "popped\n");
      });
    });
    EXPECT_TRUE(r.crashed()) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
}

}  // namespace disk_backed_queue_test
}  // namespace
