// Ordering of overlapping disk actions: who waits for whom at chunk granularity, resizes as barriers, reads answered
// from the buffer of the action before them, and the two ways that could go wrong (a shrinking resize held back by
// chunks, and a failed action whose bytes must not stand in for the disk).

#include "disk/conflict_resolving.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "perfmon/core.hpp"
#include "runtime/thread_pool.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace conflict_resolving_test {

class test_action_t : public conflict_resolving_diskmgr_action_t {
 public:
  explicit test_action_t(const char *name_) : name(name_) {}
  std::string name;
  std::vector<char> data;
};

// The resolver between a recording stage above and a stage below that the test finishes by hand.
struct resolver_fixture_t {
  resolver_fixture_t() : resolver(&stats) {
    resolver.submit_fun = [this](accounting_diskmgr_action_t *a) { below.push_back(as_test(a)); };
    resolver.done_fun = [this](conflict_resolving_diskmgr_action_t *a) { finished.push_back(as_test(a)); };
  }

  static test_action_t *as_test(accounting_diskmgr_action_t *a) { return static_cast<test_action_t *>(a); }

  test_action_t *add(const char *name) {
    actions.emplace_back(new test_action_t(name));
    return actions.back().get();
  }
  test_action_t *read(const char *name, int64_t offset, size_t count, int fd = 3) {
    test_action_t *a = add(name);
    a->data.assign(count, '?');
    a->make_read(fd, a->data.data(), count, offset);
    resolver.submit(a);
    return a;
  }
  // The bytes written are the low bits of their file offsets, so any copy shows where it came from.
  test_action_t *write(const char *name, int64_t offset, size_t count, int fd = 3) {
    test_action_t *a = add(name);
    for (size_t i = 0; i < count; ++i) a->data.push_back(static_cast<char>((offset + i) & 0x7f));
    a->make_write(fd, a->data.data(), count, offset, false, false);
    resolver.submit(a);
    return a;
  }
  // The same bytes in pieces of the given sizes, as one gathered write.
  test_action_t *gathered_write(const char *name, int64_t offset, const std::vector<size_t> &sizes, int fd = 3) {
    test_action_t *a = add(name);
    size_t count = 0;
    for (size_t size : sizes) count += size;
    for (size_t i = 0; i < count; ++i) a->data.push_back(static_cast<char>((offset + i) & 0x7f));
    std::vector<iovec> pieces;
    size_t at = 0;
    for (size_t size : sizes) {
      pieces.push_back(iovec{a->data.data() + at, size});
      at += size;
    }
    a->make_writev(fd, std::move(pieces), offset);
    resolver.submit(a);
    return a;
  }
  test_action_t *resize(const char *name, int64_t old_size, int64_t new_size, int fd = 3) {
    test_action_t *a = add(name);
    a->make_resize(fd, old_size, new_size, false);
    resolver.submit(a);
    return a;
  }

  // The stage below reports the action done: successfully, or by really running it (to get a failure).
  void finish(test_action_t *a) {
    if (!take_from_below(a))
      return;
    a->set_successful();
    resolver.done(a);
  }
  void finish_by_running(test_action_t *a) {
    if (!take_from_below(a))
      return;
    a->run();
    resolver.done(a);
  }
  bool take_from_below(test_action_t *a) {
    auto it = std::find(below.begin(), below.end(), a);
    if (it == below.end()) {
      ADD_FAILURE() << a->name << " was not passed down";
      return false;
    }
    below.erase(it);
    return true;
  }

  bool is_below(test_action_t *a) const { return std::find(below.begin(), below.end(), a) != below.end(); }
  bool is_finished(test_action_t *a) const { return std::find(finished.begin(), finished.end(), a) != finished.end(); }
  std::string names(const std::vector<test_action_t *> &list) const {
    std::string result;
    for (test_action_t *a : list) result += (result.empty() ? "" : " ") + a->name;
    return result;
  }

  perfmon_collection_t stats;
  conflict_resolving_diskmgr_t resolver;
  std::vector<std::unique_ptr<test_action_t>> actions;
  std::vector<test_action_t *> below;
  std::vector<test_action_t *> finished;
};

// The perfmon counters want a thread of the pool.
template <class body_t>
void in_pool(const body_t &body) {
  run_in_thread_pool([&] { body(); }, 1);
}

TEST(ConflictResolvingTest, WhoWaitsForWhom) {
  struct case_t {
    const char *what;
    int64_t first_offset;
    size_t first_count;
    bool first_is_write;
    int64_t second_offset;
    size_t second_count;
    bool second_is_write;
    int second_fd;
    int expected_conflicts;
  };
  const case_t cases[] = {
      {"same block read twice", 0, 512, false, 0, 512, false, 3, 1},
      {"read inside a write, one shared chunk", 0, 1024, true, 512, 256, false, 3, 1},
      {"wide read over a short write", 1024, 512, true, 0, 4096, false, 3, 1},
      {"neighbouring bytes of one chunk", 0, 100, true, 100, 100, true, 3, 1},
      {"reads of two chunks each, one in common", 0, 1024, false, 512, 1024, false, 3, 1},
      {"adjacent chunks", 0, 512, true, 512, 512, true, 3, 0},
      {"other file", 0, 512, true, 0, 512, true, 4, 0},
      {"empty range on a chunk boundary", 0, 512, true, 512, 0, false, 3, 0},
  };
  in_pool([&] {
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.what);
      resolver_fixture_t f;
      test_action_t *first = c.first_is_write ? f.write("first", c.first_offset, c.first_count)
                                              : f.read("first", c.first_offset, c.first_count);
      test_action_t *second = c.second_is_write ? f.write("second", c.second_offset, c.second_count, c.second_fd)
                                                : f.read("second", c.second_offset, c.second_count, c.second_fd);
      EXPECT_TRUE(f.is_below(first));
      EXPECT_EQ(c.expected_conflicts, second->conflict_count);
      EXPECT_EQ(c.expected_conflicts == 0, f.is_below(second));
      f.finish(first);
      if (f.is_below(second))
        f.finish(second);
      EXPECT_TRUE(f.is_finished(second));
      EXPECT_TRUE(f.below.empty());
    }
  });
}

TEST(ConflictResolvingTest, CoveredReadsAreAnsweredFromMemory) {
  in_pool([] {
    resolver_fixture_t f;
    test_action_t *w = f.write("w", 0, 1024);
    test_action_t *r1 = f.read("r1", 512, 256);
    test_action_t *r2 = f.read("r2", 600, 100);
    test_action_t *wide = f.read("wide", 0, 4096);
    EXPECT_EQ("w", f.names(f.below));

    f.finish(w);
    // r1 waited on chunk 1 only and is served from the write's bytes 512..767; r2 lies inside r1 and is served
    // from r1 in turn. The wide read is not covered and goes to the disk.
    EXPECT_EQ("r2 r1 w", f.names(f.finished));
    EXPECT_EQ(std::vector<char>(w->data.begin() + 512, w->data.begin() + 768), r1->data);
    EXPECT_EQ(std::vector<char>(w->data.begin() + 600, w->data.begin() + 700), r2->data);
    EXPECT_EQ(256, r1->get_io_result());
    EXPECT_EQ("wide", f.names(f.below));
    f.finish(wide);
  });
}

TEST(ConflictResolvingTest, AGatheredWriteHoldsTheChunksOfItsWholeExtent) {
  in_pool([] {
    resolver_fixture_t f;
    // Bytes 512..2559 (chunks 1-4) in three pieces.
    test_action_t *g = f.gathered_write("gathered", 512, {100, 924, 1024});
    // Inside it, across the pieces' borders: waits on chunks 1-3 and is answered from the pieces.
    test_action_t *inside = f.read("inside", 600, 1400);
    // Shares chunk 4 with the last piece only.
    test_action_t *tail = f.write("tail", 2500, 100);
    test_action_t *before = f.read("before", 0, 512);
    EXPECT_EQ(3, inside->conflict_count);
    EXPECT_EQ(1, tail->conflict_count);
    EXPECT_EQ("gathered before", f.names(f.below));
    EXPECT_EQ(2048u, g->get_count());

    f.finish(g);
    EXPECT_EQ("inside gathered", f.names(f.finished));
    EXPECT_EQ(std::vector<char>(g->data.begin() + 88, g->data.begin() + 88 + 1400), inside->data);
    EXPECT_EQ("before tail", f.names(f.below));
    f.finish(before);
    f.finish(tail);
  });
}

TEST(ConflictResolvingTest, ConflictingWritesToOneChunkGoDownInOrder) {
  in_pool([] {
    resolver_fixture_t f;
    std::vector<test_action_t *> writes;
    const char *names[] = {"w0", "w1", "w2", "w3", "w4"};
    for (int i = 0; i < 5; ++i) writes.push_back(f.write(names[i], 64 * i, 128));
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(1u, f.below.size());
      EXPECT_EQ(writes[i], f.below[0]);
      f.finish(writes[i]);
    }
    EXPECT_EQ("w0 w1 w2 w3 w4", f.names(f.finished));
  });
}

TEST(ConflictResolvingTest, FailedActionsDoNotAnswerReadsFromMemory) {
  test_support::temp_dir_t dir;
  in_pool([&] {
    // An empty file: every read of it fails (nothing there), and no write succeeds on a descriptor opened to read.
    std::unique_ptr<FILE, int (*)(FILE *)> empty(fopen((dir.path() + "/empty").c_str(), "w+"), fclose);
    ASSERT_NE(nullptr, empty.get());
    FILE *read_only_file = fopen((dir.path() + "/empty").c_str(), "r");
    std::unique_ptr<FILE, int (*)(FILE *)> read_only(read_only_file, fclose);
    const int fds[] = {fileno(empty.get()), fileno(read_only.get())};
    for (bool first_is_write : {false, true}) {
      SCOPED_TRACE(first_is_write ? "failed write" : "failed read");
      resolver_fixture_t f;
      const int fd = fds[first_is_write ? 1 : 0];
      test_action_t *first = first_is_write ? f.write("first", 0, 512, fd) : f.read("first", 0, 512, fd);
      test_action_t *next = f.read("next", 0, 512, fd);
      f.finish_by_running(first);
      EXPECT_LT(first->get_io_result(), 0);
      // The read goes to the disk instead of reporting the failed action's bytes as its own.
      EXPECT_TRUE(f.is_below(next));
      EXPECT_FALSE(f.is_finished(next));
      f.finish_by_running(next);
      EXPECT_LT(next->get_io_result(), 0);
    }
  });
}

TEST(ConflictResolvingTest, GrowingResizesAreBarriers) {
  in_pool([] {
    resolver_fixture_t f;
    test_action_t *w = f.write("w", 0, 512);
    test_action_t *r1 = f.resize("r1", 4096, 8192);
    // Passes at once, even with a write in flight on the file.
    EXPECT_EQ("w r1", f.names(f.below));
    test_action_t *r2 = f.resize("r2", 8192, 16384);
    test_action_t *a = f.read("a", 10000, 100);
    test_action_t *other = f.read("other file", 0, 512, 4);
    EXPECT_EQ(1, r2->conflict_count);
    EXPECT_EQ(2, a->conflict_count);
    EXPECT_TRUE(f.is_below(other));

    f.finish(w);
    f.finish(r1);
    EXPECT_TRUE(f.is_below(r2));
    EXPECT_EQ(1, a->conflict_count);
    EXPECT_FALSE(f.is_below(a));
    f.finish(r2);
    EXPECT_TRUE(f.is_below(a));
    f.finish(a);
    f.finish(other);
  });
}

TEST(ConflictResolvingTest, ShrinkingResizeHeldBackByChunksStillReleasesWhatWaitsForIt) {
  in_pool([] {
    resolver_fixture_t f;
    test_action_t *w = f.write("w", 1024, 512);
    test_action_t *grow = f.resize("grow", 4096, 8192);
    test_action_t *shrink = f.resize("shrink", 8192, 1024);
    test_action_t *a = f.read("a", 0, 512);
    test_action_t *b = f.write("b", 1024, 100);
    // shrink waits for grow and for w's chunk; a waits for both resizes; b for both resizes and for that chunk.
    EXPECT_EQ(2, shrink->conflict_count);
    EXPECT_EQ(2, a->conflict_count);
    EXPECT_EQ(3, b->conflict_count);
    EXPECT_EQ("w grow", f.names(f.below));

    f.finish(grow);
    EXPECT_FALSE(f.is_below(shrink));
    EXPECT_FALSE(f.is_below(a));
    f.finish(w);
    EXPECT_TRUE(f.is_below(shrink));
    EXPECT_FALSE(f.is_below(a));
    EXPECT_FALSE(f.is_below(b));
    f.finish(shrink);
    EXPECT_TRUE(f.is_below(a));
    EXPECT_TRUE(f.is_below(b));
    f.finish(a);
    f.finish(b);
    EXPECT_EQ("grow w shrink a b", f.names(f.finished));
  });
}

TEST(ConflictResolvingTest, ShrinkingAWholeFileWaitsOnlyForTheChunksInUse) {
  in_pool([] {
    resolver_fixture_t f;
    constexpr int64_t GiB = 1024 * 1024 * 1024;
    // Far more chunks than are in use: the two in use are found all the same, and released in file order.
    test_action_t *high = f.write("high", GiB - 512, 512);
    test_action_t *low = f.write("low", 2560, 512);
    test_action_t *shrink = f.resize("shrink", GiB, 0);
    EXPECT_EQ(2, shrink->conflict_count);
    test_action_t *after_high = f.write("after high", GiB - 512, 512);
    test_action_t *after_low = f.write("after low", 2560, 512);
    f.finish(high);
    f.finish(low);
    EXPECT_EQ("shrink", f.names(f.below));
    f.finish(shrink);
    EXPECT_EQ("after low after high", f.names(f.below));
    f.finish(after_low);
    f.finish(after_high);
  });
}

}  // namespace conflict_resolving_test
}  // namespace
