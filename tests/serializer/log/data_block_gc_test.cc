// The data-block manager on a real store: placing batches of blocks across extents, reading ahead in extents
// written before the file was opened (only blocks the index still places there are offered), and garbage
// collection moving live blocks, and the tokens that name them, out of old extents while reads and read-ahead race
// it.

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/containers/printf_buffer.hpp"
#include "base/time.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/timing.hpp"
#include "perfmon/perfmon_test_util.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/log/holding_file.hpp"
#include "serializer/log/log_serializer.hpp"
#include "serializer/log/log_store_fixture.hpp"
#include "serializer/log/versioned_blocks.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace data_block_gc_test {

using serializer_test::create_store;
using serializer_test::disk_env_t;
using serializer_test::open_store_t;
using serializer_test::run_with_disk;
using serializer_test::write_done_t;

constexpr int64_t EXTENT = 2097152;
constexpr uint32_t BLOCK = serializer_test::BLOCK_SER_SIZE;

// The version of a whole image of the id of the stored size whose tail past the block is zero, or nothing.
std::optional<uint64_t> image_version(const buf_ptr_t &buf, block_id_t id, uint32_t ser_size = BLOCK) {
  std::optional<uint64_t> version = serializer_test::block_version(buf, id, ser_size);
  if (!version.has_value() || !serializer_test::tail_is_zero(buf))
    return std::nullopt;
  return version;
}

using serializer_test::images_of;

// ---- Placement.

TEST(DataBlockPlacementTest, BatchesFillExtentsBackToBack) {
  run_with_disk([](disk_env_t *env) {
    create_store(env, "db");
    open_store_t store(env, "db");

    // 300 blocks, then 300 more: the second batch fills the extent (212 blocks) and goes on in a new one, in two
    // gathered writes with one completion.
    std::vector<block_token_t> first = store.write_images(images_of(0, 300, 1));
    std::vector<block_token_t> second = store.write_images(images_of(300, 600, 1));
    ASSERT_EQ(300u, first.size());
    ASSERT_EQ(300u, second.size());
    const int64_t e1 = first[0]->offset();
    EXPECT_EQ(0, e1 % EXTENT);
    EXPECT_GT(e1, 0);
    for (size_t i = 0; i < 300; ++i) EXPECT_EQ(e1 + static_cast<int64_t>(i) * BLOCK, first[i]->offset()) << i;
    for (size_t i = 0; i < 212; ++i) {
      EXPECT_EQ(e1 + static_cast<int64_t>(300 + i) * BLOCK, second[i]->offset()) << i;
    }
    const int64_t e2 = second[212]->offset();
    EXPECT_EQ(0, e2 % EXTENT);
    EXPECT_NE(e1, e2);
    for (size_t i = 212; i < 300; ++i) {
      EXPECT_EQ(e2 + static_cast<int64_t>(i - 212) * BLOCK, second[i]->offset()) << i;
    }
    // Everything the completion announced is on disk and reads back (this process wrote these extents: no
    // read-ahead).
    for (size_t i = 0; i < 300; ++i) {
      EXPECT_EQ(1u, image_version(store.ser.block_read(first[i], store.account.get()), i)) << i;
      EXPECT_EQ(1u, image_version(store.ser.block_read(second[i], store.account.get()), 300 + i)) << i;
    }

    // An empty batch gives no token and completes before block_writes returns.
    write_done_t done;
    std::vector<block_token_t> none = store.ser.block_writes({}, store.account.get(), &done);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(done.is_pulsed());
    EXPECT_EQ(1, done.calls);
  });
}

TEST(DataBlockPlacementTest, BatchesOfConcurrentWritersFollowOneAnotherAndEachReadsBack) {
  run_with_disk([](disk_env_t *env) {
    create_store(env, "db");
    open_store_t store(env, "db");
    // 500 blocks first, so that the writers' batches run on into a second extent.
    std::vector<block_token_t> fill = store.write_images(images_of(0, 500, 1));
    const int64_t e1 = fill[0]->offset();

    // 40 writers place 3 blocks each at the same time, most of them while another writer's blocks are on their way
    // to the disk; each one waits for its own batch (write_images checks that it completes exactly once).
    constexpr int WRITERS = 40;
    std::vector<std::vector<block_token_t>> batches(WRITERS);
    int running = WRITERS;
    cond_t all_done;
    for (int w = 0; w < WRITERS; ++w) {
      coro_t::spawn_sometime([&, w] {
        const block_id_t first = 500 + 3 * static_cast<block_id_t>(w);
        batches[w] = store.write_images(images_of(first, first + 3, 2 + static_cast<uint64_t>(w)));
        if (--running == 0)
          all_done.pulse();
      });
    }
    all_done.wait_lazily_unordered();

    // The batches lie one after another without gaps: the rest of the first extent, then the start of a new one.
    std::vector<int64_t> in_e1, in_e2;
    for (const std::vector<block_token_t> &batch : batches) {
      for (const block_token_t &token : batch) {
        (token->offset() - token->offset() % EXTENT == e1 ? in_e1 : in_e2).push_back(token->offset());
      }
    }
    std::sort(in_e1.begin(), in_e1.end());
    std::sort(in_e2.begin(), in_e2.end());
    ASSERT_EQ(12u, in_e1.size());
    ASSERT_EQ(108u, in_e2.size());
    const int64_t e2 = in_e2[0];
    EXPECT_EQ(0, e2 % EXTENT);
    for (size_t i = 0; i < in_e1.size(); ++i) EXPECT_EQ(e1 + static_cast<int64_t>(500 + i) * BLOCK, in_e1[i]) << i;
    for (size_t i = 0; i < in_e2.size(); ++i) EXPECT_EQ(e2 + static_cast<int64_t>(i) * BLOCK, in_e2[i]) << i;
    for (int w = 0; w < WRITERS; ++w) {
      ASSERT_EQ(3u, batches[w].size()) << w;
      for (size_t i = 0; i < 3; ++i) {
        const block_id_t id = 500 + 3 * static_cast<block_id_t>(w) + i;
        EXPECT_EQ(2u + w, image_version(store.ser.block_read(batches[w][i], store.account.get()), id)) << id;
      }
    }
    for (size_t i = 0; i < fill.size(); ++i) {
      EXPECT_EQ(1u, image_version(store.ser.block_read(fill[i], store.account.get()), i)) << i;
    }
  });
}

TEST(DataBlockPlacementTest, ABlockFitsExactlyIntoTheSpaceLeft) {
  run_with_disk([](disk_env_t *env) {
    create_store(env, "db");
    open_store_t store(env, "db");
    struct case_t {
      uint32_t probe_size;
      bool fits;
    };
    const case_t cases[] = {{512, true}, {513, false}, {100, true}};
    std::vector<block_token_t> held;
    block_id_t next_id = 0;
    for (const case_t &c : cases) {
      // Fill the active extent (a fresh one: the last probe left it or moved on) up to 512 bytes before its end.
      std::vector<block_token_t> fill = store.write_images(images_of(next_id, next_id + 511, 1));
      next_id += 511;
      std::vector<block_token_t> last = store.write_images({{next_id++, 1}}, BLOCK - 512);
      const int64_t extent = fill[0]->offset() - fill[0]->offset() % EXTENT;
      ASSERT_EQ(extent + EXTENT - 512 - (BLOCK - 512), last[0]->offset());
      std::vector<block_token_t> probe = store.write_images({{next_id, 1}}, c.probe_size);
      if (c.fits) {
        EXPECT_EQ(extent + EXTENT - 512, probe[0]->offset()) << c.probe_size;
      } else {
        EXPECT_EQ(0, probe[0]->offset() % EXTENT) << c.probe_size;
        EXPECT_NE(extent, probe[0]->offset()) << c.probe_size;
      }
      EXPECT_EQ(1u, image_version(store.ser.block_read(probe[0], store.account.get()), next_id, c.probe_size))
          << c.probe_size;
      ++next_id;
      // A probe that did not fit opened a new extent: start the next case in a fresh one.
      if (!c.fits) {
        std::vector<block_token_t> rest = store.write_images(images_of(next_id, next_id + 511, 1));
        next_id += 511;
        held.insert(held.end(), rest.begin(), rest.end());
      }
      held.insert(held.end(), fill.begin(), fill.end());
      held.push_back(last[0]);
      held.push_back(probe[0]);
    }
  });
}

TEST(DataBlockPlacementTest, AnActiveExtentWithoutLiveBlocksIsGivenBackByTheNextIndexWrite) {
  run_with_disk([](disk_env_t *env) {
    create_store(env, "db");
    open_store_t store(env, "db");
    // A full extent whose tokens are all dropped: it holds only garbage when the next block retires it, so it is
    // given back with the next index write (the metablock on disk names it as the one written into until then)
    // and becomes the next extent handed out.
    int64_t e1;
    {
      std::vector<block_token_t> fill = store.write_images(images_of(0, 512, 1));
      e1 = fill[0]->offset();
    }
    std::vector<block_token_t> second = store.write_images(images_of(512, 1024, 1));
    EXPECT_NE(e1, second[0]->offset());
    store.index_write({});
    std::vector<block_token_t> third = store.write_images({{1024, 1}});
    EXPECT_EQ(e1, third[0]->offset());

    // An extent with a live block is kept (young) when retired: the next extent is a new one.
    std::vector<block_token_t> rest = store.write_images(images_of(1025, 1536, 1));
    std::vector<block_token_t> fourth = store.write_images({{1536, 1}});
    EXPECT_NE(e1, fourth[0]->offset());
    EXPECT_NE(second[0]->offset(), fourth[0]->offset());
    EXPECT_EQ(1u, image_version(store.ser.block_read(third[0], store.account.get()), 1024));
  });
}

// ---- Read-ahead.

// Records what is offered; takes every other buffer.
class recording_read_ahead_t : public serializer_read_ahead_callback_t {
 public:
  void offer_read_ahead_buf(block_id_t block_id, buf_ptr_t *buf, const block_token_t &token) override {
    offered[block_id] = std::make_pair(image_version(*buf, block_id), token.has() ? token->offset() : -1);
    if (take_) {
      buf_ptr_t taken = std::move(*buf);
      EXPECT_TRUE(taken.has());
    }
    take_ = !take_;
  }

  std::map<block_id_t, std::pair<std::optional<uint64_t>, int64_t>> offered;

 private:
  bool take_ = false;
};

TEST(DataBlockReadAheadTest, OffersCurrentNeighboursInExtentsWrittenBeforeOpening) {
  run_with_disk([](disk_env_t *env) {
    create_store(env, "db");
    {
      // Ids 0..511 fill one extent, 512..599 start the next (the active one).
      open_store_t store(env, "db");
      store.write_versions(images_of(0, 600, 1));
    }
    open_store_t store(env, "db");
    recording_read_ahead_t cb;
    store.ser.register_read_ahead_cb(&cb);

    const int64_t e1 = store.ser.index_read(0)->offset();
    // Id 7 moves to the active extent: its old image is no longer current and must not be offered.
    store.write_versions({{7, 2}});
    EXPECT_NE(e1 + 7 * BLOCK, store.ser.index_read(7)->offset());

    EXPECT_EQ(1u, store.read_version(5));
    // The window is the 131072-byte span of block 5: ids 0..31.
    std::set<block_id_t> expected;
    for (block_id_t id = 0; id < 32; ++id) {
      if (id != 5 && id != 7)
        expected.insert(id);
    }
    std::set<block_id_t> got;
    for (const auto &o : cb.offered) {
      got.insert(o.first);
      EXPECT_EQ(1u, o.second.first) << o.first;
      EXPECT_EQ(e1 + static_cast<int64_t>(o.first) * BLOCK, o.second.second) << o.first;
    }
    EXPECT_EQ(expected, got);

    // A block of the span beyond: ids 32..63.
    cb.offered.clear();
    EXPECT_EQ(1u, store.read_version(40));
    EXPECT_EQ(31u, cb.offered.size());
    EXPECT_EQ(0u, cb.offered.count(40));
    EXPECT_EQ(1u, cb.offered.count(32));
    EXPECT_EQ(1u, cb.offered.count(63));

    // The active extent took a write in this process: no read-ahead there.
    cb.offered.clear();
    EXPECT_EQ(1u, store.read_version(550));
    EXPECT_EQ(2u, store.read_version(7));
    EXPECT_TRUE(cb.offered.empty());

    // Without a registered callback nothing is read ahead.
    store.ser.unregister_read_ahead_cb(&cb);
    cb.offered.clear();
    EXPECT_EQ(1u, store.read_version(100));
    EXPECT_TRUE(cb.offered.empty());
  });
}

// ---- Garbage collection.

TEST(DataBlockGcTest, HeldTokensFollowTheirImagesThroughCollection) {
  run_with_disk([](disk_env_t *env) {
    const std::string path = env->path("db");
    create_store(env, "db");
    constexpr block_id_t BLOCKS = 256;
    constexpr uint64_t ROUNDS = 60;
    {
      open_store_t store(env, "db");
      store.write_versions(images_of(0, BLOCKS, 1));
      // Tokens of the first images of ids 0..15; the index soon points elsewhere. Each image has a twin token,
      // of which the even ids drop theirs halfway through.
      std::vector<block_token_t> held, twins;
      std::vector<int64_t> first_offsets;
      for (block_id_t id = 0; id < 16; ++id) {
        held.push_back(store.ser.index_read(id));
        twins.push_back(store.ser.index_read(id));
        first_offsets.push_back(held.back()->offset());
      }

      int64_t largest_file = 0;
      for (uint64_t round = 2; round <= ROUNDS; ++round) {
        for (block_id_t first = 0; first < BLOCKS; first += 64) {
          store.write_versions(images_of(first, first + 64, round));
        }
        largest_file = std::max<int64_t>(largest_file, std::filesystem::file_size(path));
        if (round == ROUNDS / 2) {
          for (block_id_t id = 0; id < 16; id += 2) twins[id].reset();
        }
      }
      // About 60 MiB written over 1 MiB of live blocks.
      EXPECT_LT(largest_file, 16 * EXTENT);

      // The held images were moved by the collector (their first extent was given back) and still read as the
      // first version.
      size_t moved = 0;
      for (block_id_t id = 0; id < 16; ++id) {
        if (held[id]->offset() != first_offsets[id])
          ++moved;
        EXPECT_EQ(1u, image_version(store.ser.block_read(held[id], store.account.get()), id)) << id;
        if (id % 2 == 1) {
          EXPECT_EQ(held[id]->offset(), twins[id]->offset()) << id;
        }
      }
      EXPECT_EQ(16u, moved);
      for (block_id_t id = 0; id < BLOCKS; ++id) EXPECT_EQ(ROUNDS, store.read_version(id)) << id;
    }
    // The index writes of the collector were durable: a reopened store holds every newest image.
    open_store_t store(env, "db");
    for (block_id_t id = 0; id < BLOCKS; ++id) EXPECT_EQ(ROUNDS, store.read_version(id)) << id;
  });
}

int64_t extents_collected(open_store_t *store) {
  return static_cast<int64_t>(perfmon_test::gather(&store->stats)
                                  .get_field("serializer")
                                  .get_field("serializer_data_extents_gced")
                                  .as_num());
}

// The collector reads runs of live blocks that a little garbage parts with one request, and does not read a long
// stretch of garbage; the blocks it moves read back whole.
TEST(DataBlockGcTest, LiveRunsCloseTogetherAreReadWithOneRequest) {
  run_with_disk([](disk_env_t *env) {
    create_store(env, "db");
    auto opener = std::make_unique<serializer_test::holding_file_opener_t>(env->path("db"), env->io());
    serializer_test::holding_file_opener_t *files = opener.get();
    open_store_t store(std::move(opener));
    serializer_test::holding_file_t *file = files->file();

    // One full extent, old once the next block retires it after it has been in use for longer than a young
    // extent may be.
    store.write_versions(images_of(0, 512, 1));
    const int64_t made_before = static_cast<int64_t>(current_microtime());
    const int64_t extent = store.ser.index_read(0)->offset();
    ASSERT_EQ(extent + 511 * int64_t{BLOCK}, store.ser.index_read(511)->offset());
    while (static_cast<int64_t>(current_microtime()) - made_before <= 60000) {
      signal_timer_t pause(10);
      pause.wait_lazily_unordered();
    }
    store.write_versions({{512, 1}});

    // Live: [0, 8) and [11, 19), 12 KB apart, then [119, 127), 400 KB further; the rest is deleted, which starts
    // the collector on the extent.
    const auto live = [](block_id_t id) { return id < 8 || (id >= 11 && id < 19) || (id >= 119 && id < 127); };
    std::vector<index_write_op_t> deletions;
    for (block_id_t id = 0; id < 512; ++id) {
      if (!live(id))
        deletions.emplace_back(id, block_token_t());
    }
    file->forget_reads();
    const int64_t collected_before = extents_collected(&store);
    store.index_write(deletions);
    // The collector runs on its own: up to ten seconds on a loaded machine.
    for (int i = 0; i < 1000 && extents_collected(&store) == collected_before; ++i) {
      signal_timer_t pause(10);
      pause.wait_lazily_unordered();
    }
    ASSERT_LT(collected_before, extents_collected(&store));
    while (store.ser.is_gc_active()) coro_t::yield();

    std::vector<std::pair<int64_t, size_t>> extent_reads;
    for (const auto &read : file->reads()) {
      if (read.first >= extent && read.first < extent + EXTENT)
        extent_reads.push_back(read);
    }
    std::sort(extent_reads.begin(), extent_reads.end());
    const std::vector<std::pair<int64_t, size_t>> expected = {{extent, 19 * size_t{BLOCK}},
                                                              {extent + 119 * int64_t{BLOCK}, 8 * size_t{BLOCK}}};
    EXPECT_EQ(expected, extent_reads);

    for (block_id_t id = 0; id < 512; ++id) {
      if (live(id)) {
        EXPECT_NE(extent, store.ser.index_read(id)->offset() / EXTENT * EXTENT) << id;
        EXPECT_EQ(std::optional<uint64_t>(1), store.read_version(id)) << id;
      } else {
        EXPECT_FALSE(store.read_version(id).has_value()) << id;
      }
    }
  });
}

TEST(DataBlockGcTest, ManyWorkersCompactAtOnce) {
  run_with_disk([](disk_env_t *env) {
    const std::string path = env->path("db");
    create_store(env, "db");
    constexpr block_id_t BLOCKS = 12 * 512;  // twelve full extents
    auto kept = [](block_id_t id) { return id % 5 < 2; };
    {
      open_store_t store(env, "db");
      for (block_id_t first = 0; first < BLOCKS; first += 512) store.write_versions(images_of(first, first + 512, 1));
      // Three blocks in five are deleted.
      std::vector<index_write_op_t> ops;
      for (block_id_t id = 0; id < BLOCKS; ++id) {
        if (!kept(id))
          ops.emplace_back(id, block_token_t());
      }
      store.index_write(ops);
    }
    {
      // Collection started and the store closed at once: the shutdown waits for the workers, which stop after
      // their current extent.
      open_store_t store(env, "db");
      store.write_versions({{0, 1}});
      EXPECT_TRUE(store.ser.is_gc_active());
    }
    // Reopened, every extent but the active one is old and up to 60% garbage: all workers start at once, and the
    // copies of many extents meet in few index writes.
    const int64_t size_before = static_cast<int64_t>(std::filesystem::file_size(path));
    {
      open_store_t store(env, "db");
      store.write_versions({{0, 2}});
      EXPECT_TRUE(store.ser.is_gc_active());
      int64_t reads = 0, bad_reads = 0;
      // The walk visits every id, block 0 (written again above) at the end of each round.
      for (block_id_t id = 1; store.ser.is_gc_active(); id = (id + 7) % BLOCKS) {
        std::optional<uint64_t> version = store.read_version(id);
        if (kept(id) ? version != std::optional<uint64_t>(id == 0 ? 2 : 1) : version.has_value())
          ++bad_reads;
        ++reads;
      }
      EXPECT_GT(reads, 0);
      EXPECT_EQ(0, bad_reads);
      // 40% of twelve extents is live: the compacted extents went back, and six extents of new blocks fit into
      // them without growing the file.
      const int64_t size_after_gc = static_cast<int64_t>(std::filesystem::file_size(path));
      EXPECT_LT(size_after_gc, size_before + 8 * EXTENT);
      for (block_id_t first = BLOCKS; first < BLOCKS + 6 * 512; first += 512) {
        store.write_versions(images_of(first, first + 512, 1));
      }
      EXPECT_EQ(size_after_gc, static_cast<int64_t>(std::filesystem::file_size(path)));
    }
    open_store_t store(env, "db");
    for (block_id_t id = 0; id < BLOCKS + 6 * 512; ++id) {
      const std::optional<uint64_t> expected = id == 0                    ? std::optional<uint64_t>(2)
                                               : id >= BLOCKS || kept(id) ? std::optional<uint64_t>(1)
                                                                          : std::nullopt;
      EXPECT_EQ(expected, store.read_version(id)) << id;
    }
  });
}

void overwrite_bytes(const std::string &path, int64_t offset, const void *data, size_t length) {
  FILE *f = fopen(path.c_str(), "r+b");
  ASSERT_NE(nullptr, f) << path;
  fseek(f, offset, SEEK_SET);
  ASSERT_EQ(length, fwrite(data, 1, length, f));
  fclose(f);
}

TEST(DataBlockGcTest, AHeaderThatNamesAnotherBlockIsNotTrusted) {
  // The header of a live block in an old extent is changed on disk to name another id: collection must not point
  // that id at the copy. It stops, naming the extent it could not empty.
  struct case_t {
    const char *name;
    block_id_t forged_id;
  };
  const case_t cases[] = {
      {"a live block elsewhere", 700},
      {"an id past the index", 1u << 20},
      {"no block", NULL_BLOCK_ID},
  };
  for (const case_t &c : cases) {
    test_support::temp_dir_t dir;
    int64_t victim_offset = -1;
    serializer_test::run_with_disk_in(dir.path(), [&](disk_env_t *env) {
      create_store(env, "db");
      open_store_t store(env, "db");
      store.write_versions(images_of(0, 1024, 1));
      // The first extent keeps ids 0..99 only: it is 80% garbage.
      std::vector<index_write_op_t> ops;
      for (block_id_t id = 100; id < 512; ++id) ops.emplace_back(id, block_token_t());
      store.index_write(ops);
      victim_offset = store.ser.index_read(50)->offset();
    });
    ASSERT_GE(victim_offset, 0);
    overwrite_bytes(dir.path() + "/db", victim_offset, &c.forged_id, sizeof(c.forged_id));

    test_support::child_result_t res = test_support::run_in_child([&] {
      serializer_test::run_with_disk_in(dir.path(), [&](disk_env_t *env) {
        open_store_t store(env, "db");
        store.write_versions({{2000, 1}});
        while (store.ser.is_gc_active()) coro_t::yield();
      });
    });
    EXPECT_TRUE(res.crashed()) << c.name;
    EXPECT_NE(std::string::npos, res.err.find("Guarantee failed: [gc_state->current_entry == nullptr] ")) << c.name;
    EXPECT_NE(std::string::npos, res.err.find("garbage bytes left on the extent")) << c.name << ": " << res.err;
    EXPECT_NE(std::string::npos, res.err.find(strprintf("[%lli..+4096)  I", static_cast<long long>(victim_offset))))
        << c.name << ": " << res.err;
  }
}

// Checks every offered buffer against what the index could hold at that moment.
class checking_read_ahead_t : public serializer_read_ahead_callback_t {
 public:
  checking_read_ahead_t(const std::map<block_id_t, uint64_t> *started, const std::map<block_id_t, uint64_t> *done)
      : started_(started), done_(done) {}

  void offer_read_ahead_buf(block_id_t block_id, buf_ptr_t *buf, const block_token_t &token) override {
    ++offers;
    std::optional<uint64_t> version = image_version(*buf, block_id);
    const uint64_t low = done_->count(block_id) ? done_->at(block_id) : 0;
    const uint64_t high = started_->count(block_id) ? started_->at(block_id) : 0;
    if (!version.has_value() || *version < low || *version > high || !token.has() ||
        token->block_size() != buf->block_size()) {
      ++bad_offers;
    }
  }

  int64_t offers = 0;
  int64_t bad_offers = 0;

 private:
  const std::map<block_id_t, uint64_t> *started_;
  const std::map<block_id_t, uint64_t> *done_;
};

TEST(DataBlockGcTest, ReadAheadAndReadsRaceTheCollector) {
  run_with_disk([](disk_env_t *env) {
    const std::string path = env->path("db");
    create_store(env, "db");
    constexpr block_id_t BLOCKS = 2048;  // four extents
    // started: the newest version whose index write has begun; done: the newest whose index write returned.
    std::map<block_id_t, uint64_t> started, done;
    {
      open_store_t store(env, "db");
      for (block_id_t first = 0; first < BLOCKS; first += 256) store.write_versions(images_of(first, first + 256, 1));
    }
    for (block_id_t id = 0; id < BLOCKS; ++id) started[id] = done[id] = 1;

    // Reopened, the full extents are old: collection and read-ahead both work on them.
    open_store_t store(env, "db");
    checking_read_ahead_t cb(&started, &done);
    store.ser.register_read_ahead_cb(&cb);

    bool writing = true;
    int64_t reads = 0, bad_reads = 0;
    cond_t reader_done;
    coro_t::spawn_sometime([&] {
      std::mt19937 rng(3);
      while (writing) {
        const block_id_t id = rng() % BLOCKS;
        const uint64_t low = done[id];
        block_token_t token = store.ser.index_read(id);
        std::optional<uint64_t> version = image_version(store.ser.block_read(token, store.account.get()), id);
        if (!version.has_value() || *version < low || *version > started[id])
          ++bad_reads;
        ++reads;
      }
      reader_done.pulse();
    });

    std::mt19937 rng(11);
    int64_t largest_file = 0;
    for (uint64_t version = 2; version <= 9; ++version) {
      // Rewrite the blocks in a shuffled order, in batches of 64.
      std::vector<block_id_t> ids;
      for (block_id_t id = 0; id < BLOCKS; ++id) ids.push_back(id);
      std::shuffle(ids.begin(), ids.end(), rng);
      for (size_t first = 0; first < ids.size(); first += 64) {
        std::vector<std::pair<block_id_t, uint64_t>> images;
        for (size_t i = first; i < first + 64; ++i) images.emplace_back(ids[i], version);
        for (const auto &image : images) started[image.first] = version;
        store.write_versions(images);
        for (const auto &image : images) done[image.first] = version;
      }
      largest_file = std::max<int64_t>(largest_file, std::filesystem::file_size(path));
    }
    writing = false;
    reader_done.wait_lazily_unordered();
    store.ser.unregister_read_ahead_cb(&cb);

    EXPECT_EQ(0, bad_reads);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(0, cb.bad_offers);
    EXPECT_GT(cb.offers, 0);
    // 8 MiB live, 64 MiB written.
    EXPECT_LT(largest_file, 24 * EXTENT);
    for (block_id_t id = 0; id < BLOCKS; ++id) EXPECT_EQ(9u, store.read_version(id)) << id;
  });
}

}  // namespace data_block_gc_test
}  // namespace
