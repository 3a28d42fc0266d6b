// Tests of the LBA's extent writer over a file whose writes the test completes by hand: appended bytes go out in
// whole 512-byte blocks at the right offsets, gathered into one write when a sync asks for them or when 64 blocks
// have gathered, a sync waits until every earlier block is on disk even when later writes complete first, and an
// extent ended while its writes are in flight stays alive until they finish.

#include "serializer/log/lba/extent.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "disk/file.hpp"
#include "perfmon/core.hpp"
#include "runtime/thread_pool.hpp"
#include "serializer/log/stats.hpp"
#include "support/child_process.hpp"

namespace {
namespace extent_test {

constexpr uint64_t EXTENT = 8192;

// Keeps every write pending until the test completes it.
class held_writes_file_t : public file_t {
 public:
  struct write_t {
    int64_t offset;
    std::string data;
    linux_iocallback_t *cb;
    sync_mode_t sync_mode;
  };

  explicit held_writes_file_t(int64_t size) : size_(size) {}

  int64_t get_file_size() override { return size_; }
  void set_file_size(int64_t new_size) override { size_ = new_size; }
  void set_file_size_at_least(int64_t size) override { size_ = std::max(size_, size); }
  void read_async(int64_t, size_t, void *, file_account_t *, linux_iocallback_t *) override {
    ADD_FAILURE() << "no reads here";
  }
  void write_async(int64_t offset, size_t length, const void *buf, file_account_t *, linux_iocallback_t *cb,
                   sync_mode_t sync_mode) override {
    writes.push_back(write_t{offset, std::string(static_cast<const char *>(buf), length), cb, sync_mode});
  }
  void writev_async(int64_t, size_t, std::vector<iovec> &&, file_account_t *, linux_iocallback_t *) override {
    ADD_FAILURE() << "no gathered writes here";
  }
  void sync_async(file_account_t *, linux_iocallback_t *) override { ADD_FAILURE() << "no syncs here"; }
  void *create_account(int32_t, int32_t) override { return nullptr; }
  void destroy_account(void *) override {}
  bool self_check() override { return true; }
  bool coop_lock_and_check() override { return true; }

  void complete(size_t i) { writes[i].cb->on_io_complete(); }

  std::vector<write_t> writes;

 private:
  int64_t size_;
};

struct env_t {
  explicit env_t(uint64_t extent_size = EXTENT)
      : file(static_cast<int64_t>(extent_size)),
        config{4096, extent_size},
        stats(&collection),
        em(&file, &config, &stats),
        zero(em.reserve_extent(0)) {
    em.start_existing(nullptr);
  }
  ~env_t() { em.release_extent(std::move(zero)); }

  held_writes_file_t file;
  log_serializer_on_disk_static_config_t config;
  perfmon_collection_t collection;
  log_serializer_stats_t stats;
  extent_manager_t em;
  extent_ref_t zero;
};

struct sync_t : public extent_t::sync_callback_t {
  void on_extent_sync() override { ++calls; }
  int calls = 0;
};

TEST(LbaExtent, WritesWholeBlocksWhenSyncedAndSyncsInOrder) {
  run_in_thread_pool(
      [] {
        std::unique_ptr<env_t> env(new env_t());
        extent_t *extent = new extent_t(&env->em, &env->file);
        EXPECT_EQ(static_cast<int64_t>(EXTENT), extent->offset());
        EXPECT_EQ(1, env->stats.pm_serializer_lba_extents.get());

        sync_t nothing_in_flight;
        extent->sync(nullptr, &nothing_in_flight);
        EXPECT_EQ(1, nothing_in_flight.calls);

        std::string bytes(1200, 0);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
        extent->append(bytes.data(), 700, nullptr);
        extent->append(bytes.data() + 700, 500, nullptr);
        EXPECT_EQ(1200u, extent->amount_filled());
        // Gathered until a sync asks for them.
        EXPECT_EQ(0u, env->file.writes.size());

        // The two full blocks go out in one write; the third waits to be filled.
        sync_t first;
        extent->sync(nullptr, &first);
        ASSERT_EQ(1u, env->file.writes.size());
        EXPECT_EQ(static_cast<int64_t>(EXTENT), env->file.writes[0].offset);
        EXPECT_EQ(bytes.substr(0, 1024), env->file.writes[0].data);
        EXPECT_EQ(file_t::NO_SYNC, env->file.writes[0].sync_mode);
        EXPECT_EQ(1024, env->stats.pm_serializer_written_bytes_total.get());
        EXPECT_EQ(0, first.calls);

        // The rest of the third block, then a block more: the third block holds the tail of the first append.
        std::string rest(512 * 2 - 176, 'x');
        extent->append(rest.data(), rest.size(), nullptr);
        sync_t second;
        extent->sync(nullptr, &second);
        ASSERT_EQ(2u, env->file.writes.size());
        EXPECT_EQ(static_cast<int64_t>(EXTENT + 1024), env->file.writes[1].offset);
        EXPECT_EQ(bytes.substr(1024) + rest, env->file.writes[1].data);

        // Ended while its writes are in flight: it goes once they are done. The later write completing first
        // makes nothing durable.
        extent_transaction_t txn;
        env->em.begin_transaction(&txn);
        extent->destroy(&txn);
        EXPECT_EQ(0, env->stats.pm_serializer_lba_extents.get());
        env->file.complete(1);
        EXPECT_EQ(0, first.calls);
        EXPECT_EQ(0, second.calls);
        env->file.complete(0);
        EXPECT_EQ(1, first.calls);
        EXPECT_EQ(1, second.calls);
        env->em.end_transaction(&txn);
        env->em.commit_transaction(&txn);
      },
      1);
}

TEST(LbaExtent, SixtyFourGatheredBlocksAreWrittenWithoutASync) {
  run_in_thread_pool(
      [] {
        constexpr uint64_t large_extent = 128 * 1024;
        std::unique_ptr<env_t> env(new env_t(large_extent));
        extent_t *extent = new extent_t(&env->em, &env->file);
        std::string bytes(64 * 512 + 100, 0);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 5);
        extent->append(bytes.data(), 64 * 512 - 1, nullptr);
        EXPECT_EQ(0u, env->file.writes.size());
        extent->append(bytes.data() + 64 * 512 - 1, 101, nullptr);
        ASSERT_EQ(1u, env->file.writes.size());
        EXPECT_EQ(static_cast<int64_t>(large_extent), env->file.writes[0].offset);
        EXPECT_EQ(bytes.substr(0, 64 * 512), env->file.writes[0].data);

        // The next blocks start where those ended.
        std::string pad(512 - 100, 'p');
        extent->append(pad.data(), pad.size(), nullptr);
        sync_t synced;
        extent->sync(nullptr, &synced);
        ASSERT_EQ(2u, env->file.writes.size());
        EXPECT_EQ(static_cast<int64_t>(large_extent + 64 * 512), env->file.writes[1].offset);
        EXPECT_EQ(bytes.substr(64 * 512) + pad, env->file.writes[1].data);
        env->file.complete(0);
        env->file.complete(1);
        EXPECT_EQ(1, synced.calls);
        extent->shutdown();
      },
      1);
}

TEST(LbaExtent, RefusesAppendsPastTheEnd) {
  test_support::child_result_t r = test_support::run_in_child([] {
    run_in_thread_pool(
        [] {
          std::unique_ptr<env_t> env(new env_t());
          extent_t *extent = new extent_t(&env->em, &env->file);
          std::string bytes(EXTENT - 512, 'a');
          extent->append(bytes.data(), bytes.size(), nullptr);
          extent->append(bytes.data(), 512, nullptr);
          if (extent->amount_filled() != EXTENT)
            exit(3);
          extent->append(bytes.data(), 32, nullptr);
        },
        1);
  });
  EXPECT_TRUE(r.crashed());
  EXPECT_NE(std::string::npos, r.err.find("appending 32 bytes to an LBA extent with 0 left")) << r.err;
}

}  // namespace extent_test
}  // namespace
