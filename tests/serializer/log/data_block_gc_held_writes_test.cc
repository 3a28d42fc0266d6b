// Collecting an extent whose last blocks are still on their way to the disk when it becomes old -- one written and
// held back by the disk, one waiting beside it for the disk to finish the first: the collector waits until they
// are on disk, so that every block the index points at leaves the extent with its own image. And the same store
// cut off by a power cut at the moments of a table of cut points, while the collector waits, copies, or the freed
// extent is written again: the reopened file holds every index write that returned, and no torn or stale image.

#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "core/timing.hpp"
#include "perfmon/perfmon_test_util.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/log/cut_points.hpp"
#include "serializer/log/holding_file.hpp"
#include "serializer/log/log_serializer.hpp"
#include "serializer/log/log_store_fixture.hpp"
#include "serializer/log/versioned_blocks.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/crash_round.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace data_block_gc_held_writes_test {

using serializer_test::disk_env_t;
using serializer_test::images_of;
using serializer_test::open_store_t;
using serializer_test::write_done_t;

constexpr int64_t EXTENT = 2097152;
constexpr uint32_t BLOCK = serializer_test::BLOCK_SER_SIZE;
// The ids of one full extent and one more; the first DELETED of them are deleted before the collection.
constexpr block_id_t BLOCKS = 512;
constexpr block_id_t DELETED = 400;

// Block writes of one batch on an account, not waited for.
struct pending_write_t {
  pending_write_t(open_store_t *store, const std::vector<std::pair<block_id_t, uint64_t>> &images,
                  file_account_t *account) {
    std::vector<buf_write_info_t> infos;
    for (const auto &image : images) bufs.push_back(serializer_test::make_block(image.first, image.second, BLOCK));
    for (size_t i = 0; i < images.size(); ++i) {
      infos.emplace_back(bufs[i].ser_buffer(), bufs[i].block_size(), images[i].first);
    }
    tokens = store->ser.block_writes(infos, account, &done);
  }
  std::vector<buf_ptr_t> bufs;
  write_done_t done;
  std::vector<block_token_t> tokens;
};

int64_t extents_collected(open_store_t *store) {
  return static_cast<int64_t>(perfmon_test::gather(&store->stats)
                                  .get_field("serializer")
                                  .get_field("serializer_data_extents_gced")
                                  .as_num());
}

// Told "begin <first> <end> <version>" before and "done <first> <end> <version>" after each index write of the ids
// [first, end) (version 0: a deletion).
typedef std::function<void(const std::string &)> report_t;

void index_write_reported(open_store_t *store, const report_t &report, block_id_t first, block_id_t end,
                          uint64_t version, const std::vector<index_write_op_t> &ops) {
  const std::string range = std::to_string(first) + " " + std::to_string(end) + " " + std::to_string(version);
  report("begin " + range);
  store->index_write(ops);
  report("done " + range);
}

void write_versions_reported(open_store_t *store, const report_t &report, block_id_t first, block_id_t end,
                             uint64_t version) {
  std::vector<block_token_t> tokens = store->write_images(images_of(first, end, version));
  std::vector<index_write_op_t> ops;
  for (block_id_t id = first; id < end; ++id) ops.emplace_back(id, tokens[id - first], repli_timestamp_t{version});
  index_write_reported(store, report, first, end, version, ops);
}

// On the store file "db": ids [0, BLOCKS - 2) fill an extent up to its last two blocks, which are then written
// (version 1) and kept from the disk, one by the file, the other beside it; the extent becomes old and, once ids
// [0, DELETED) are deleted, is picked for collection. Then the two writes go to disk, the index points at them, and
// the collection ends. Afterwards the live ids are written again `rewrites` times (versions 2, 3, ...), so that the
// freed extent is used again. Returns the offset of the collected extent.
int64_t collect_with_held_writes(disk_env_t *env, const report_t &report, int rewrites) {
  auto opener = std::make_unique<serializer_test::holding_file_opener_t>(env->path("db"), env->io());
  serializer_test::holding_file_opener_t *files = opener.get();
  open_store_t store(std::move(opener));
  serializer_test::holding_file_t *file = files->file();
  std::unique_ptr<file_account_t> other_account(store.ser.make_io_account(1));

  write_versions_reported(&store, report, 0, BLOCKS - 2, 1);
  const int64_t made_before = static_cast<int64_t>(current_microtime());
  const int64_t extent = store.ser.index_read(0)->offset();
  EXPECT_EQ(0, extent % EXTENT);
  file->hold(extent + (BLOCKS - 2) * BLOCK, BLOCK);
  pending_write_t held_by_disk(&store, {{BLOCKS - 2, 1}}, store.account.get());
  pending_write_t waiting_beside(&store, {{BLOCKS - 1, 1}}, store.account.get());
  EXPECT_EQ(1u, file->held_writes());
  EXPECT_EQ(extent + (BLOCKS - 1) * BLOCK, waiting_beside.tokens[0]->offset());

  // Older than a young extent may be when the next block retires it: it is old at once.
  while (static_cast<int64_t>(current_microtime()) - made_before <= 60000) {
    signal_timer_t pause(10);
    pause.wait_lazily_unordered();
  }
  pending_write_t next(&store, {{BLOCKS, 1}}, other_account.get());
  next.done.wait_lazily_unordered();
  EXPECT_FALSE(held_by_disk.done.is_pulsed());
  EXPECT_FALSE(waiting_beside.done.is_pulsed());

  // Most of the extent becomes garbage: the index write starts the collector on it.
  const int64_t collected_before = extents_collected(&store);
  std::vector<index_write_op_t> deletions;
  for (block_id_t id = 0; id < DELETED; ++id) deletions.emplace_back(id, block_token_t());
  index_write_reported(&store, report, 0, DELETED, 0, deletions);
  index_write_reported(&store, report, BLOCKS, BLOCKS + 1, 1,
                       {index_write_op_t(BLOCKS, next.tokens[0], repli_timestamp_t{1})});
  for (int i = 0; i < 100000 && extents_collected(&store) == collected_before; ++i) coro_t::yield();
  EXPECT_LT(collected_before, extents_collected(&store));

  file->release();
  held_by_disk.done.wait_lazily_unordered();
  waiting_beside.done.wait_lazily_unordered();
  index_write_reported(&store, report, BLOCKS - 2, BLOCKS, 1,
                       {index_write_op_t(BLOCKS - 2, held_by_disk.tokens[0], repli_timestamp_t{1}),
                        index_write_op_t(BLOCKS - 1, waiting_beside.tokens[0], repli_timestamp_t{1})});
  while (store.ser.is_gc_active()) coro_t::yield();
  EXPECT_EQ(0, file->stale_reads()) << "the collector read blocks that were not on disk yet";

  for (int round = 0; round < rewrites; ++round) {
    for (block_id_t first = DELETED; first <= BLOCKS; first += 32) {
      write_versions_reported(&store, report, first, std::min<block_id_t>(first + 32, BLOCKS + 1), 2 + round);
    }
  }
  return extent;
}

TEST(DataBlockGcHeldWritesTest, AnExtentIsCollectedOnlyOnceItsBlocksAreOnDisk) {
  serializer_test::run_with_disk([](disk_env_t *env) {
    serializer_test::create_store(env, "db");
    const int64_t extent = collect_with_held_writes(env, [](const std::string &) {}, 0);
    open_store_t store(env, "db");
    for (block_id_t id = 0; id <= BLOCKS; ++id) {
      if (id < DELETED) {
        EXPECT_FALSE(store.ser.index_read(id).has()) << id;
        continue;
      }
      // Every block the index points at has left the collected extent, with its own image.
      const int64_t offset = store.ser.index_read(id)->offset();
      EXPECT_NE(extent, offset - offset % EXTENT) << id;
      EXPECT_EQ(1u, store.read_version(id)) << id;
    }
  });
}

// The reopened store, one line per id: "B <id> <version>", "N <id>" for none, "CORRUPT <id>"; then "END".
void dump_store(disk_env_t *env) {
  open_store_t store(env, "db");
  for (block_id_t id = 0; id <= BLOCKS; ++id) {
    if (!store.ser.index_read(id).has()) {
      printf("N %llu\n", static_cast<unsigned long long>(id));
      continue;
    }
    const std::optional<uint64_t> version = store.read_version(id);
    if (version.has_value()) {
      printf("B %llu %llu\n", static_cast<unsigned long long>(id), static_cast<unsigned long long>(*version));
    } else {
      printf("CORRUPT %llu\n", static_cast<unsigned long long>(id));
    }
  }
  printf("END\n");
  fflush(stdout);
}

// What each id may hold after a cut, from the reports: the state of its last index write that returned, or of the
// one begun after it (the writer makes one index write at a time). 0 is a deleted or never written id.
class id_model_t {
 public:
  void take(const std::string &line) {
    std::istringstream in(line);
    std::string kind;
    block_id_t first = 0, end = 0;
    uint64_t version = 0;
    in >> kind >> first >> end >> version;
    for (block_id_t id = first; id < end; ++id) {
      if (kind == "begin") {
        begun_[id] = version;
      } else {
        done_[id] = version;
        begun_.erase(id);
      }
    }
  }

  // Empty when the recovered state of the id is one of those it may hold.
  std::string check(block_id_t id, uint64_t recovered) const {
    const uint64_t done = done_.count(id) ? done_.at(id) : 0;
    if (recovered == done || (begun_.count(id) && recovered == begun_.at(id)))
      return "";
    return "id " + std::to_string(id) + " holds " + std::to_string(recovered) + ", returned " + std::to_string(done);
  }

 private:
  std::map<block_id_t, uint64_t> done_;
  std::map<block_id_t, uint64_t> begun_;
};

TEST(DataBlockGcHeldWritesTest, APowerCutAroundTheCollectionLosesNothingThatReturned) {
  using namespace serializer_test;
  test_support::temp_dir_t dir;
  const std::string root = dir.path();
  const std::vector<cut_point_t> cut_points = {
      {"at a data write", [](uint64_t n) { return cut_at_data_write("db", EXTENT, n); }, 20, 3},
      {"between the LBA appends and the metablock",
       [](uint64_t n) { return cut_between_lba_and_metablock("db", EXTENT, n); }, 16, 3},
      {"inside a metablock write", [](uint64_t n) { return cut_inside_metablock_write("db", EXTENT, n); }, 16, 2},
      {"at a data sync", [](uint64_t n) { return cut_at_sync("db", n); }, 40, 3},
      {"after the collected extent is used again",
       [](uint64_t n) { return cut_after_extent_reuse("db", EXTENT, n); }, 20, 2},
  };
  run_cut_rounds(cut_points, 20261217, root, EXTENT,
                 [&](uint32_t, const std::function<test_support::writer_end_t(const size_t &)> &make_end) {
                   const test_support::child_result_t created = run_with_disk_in_child(root, [](disk_env_t *env) {
                     create_store(env, "db");
                   });
                   EXPECT_TRUE(created.exited && created.exit_code == 0) << created.err;
                   id_model_t model;
                   test_support::crash_round_t round;
                   round.write = [&](const test_support::reporter_t &reporter) {
                     run_with_disk_in(root, [&](disk_env_t *env) {
                       collect_with_held_writes(
                           env, [&](const std::string &line) { reporter.report(line); }, 5);
                     });
                   };
                   round.take = [&](const std::string &line) { model.take(line); };
                   round.reopen = [&] { run_with_disk_in(root, [](disk_env_t *env) { dump_store(env); }); };
                   const test_support::crash_round_outcome_t outcome =
                       test_support::run_crash_round(round, make_end(0));
                   EXPECT_EQ("", outcome.problem());
                   std::istringstream dump(outcome.reopened.out);
                   std::string kind;
                   size_t ids = 0;
                   while (dump >> kind && kind != "END") {
                     unsigned long long id = 0, version = 0;
                     dump >> id;
                     if (kind == "B")
                       dump >> version;
                     ++ids;
                     EXPECT_NE("CORRUPT", kind) << "id " << id << "\n" << outcome.writer.err;
                     EXPECT_EQ("", model.check(id, version)) << outcome.writer.err;
                   }
                   EXPECT_EQ(static_cast<size_t>(BLOCKS + 1), ids) << outcome.reopened.err;
                   return outcome;
                 });
}

}  // namespace data_block_gc_held_writes_test
}  // namespace
