// Tests of the LBA's extent writer over a file whose writes the test completes by hand: appended bytes go out in
// whole 512-byte blocks at the right offsets, a sync waits until every earlier block is on disk even when later
// writes complete first, and an extent ended while its writes are in flight stays alive until they finish.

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
  int64_t size_ = EXTENT;
};

struct env_t {
  env_t() : config{4096, EXTENT}, stats(&collection), em(&file, &config, &stats), zero(em.reserve_extent(0)) {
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

TEST(LbaExtent, WritesWholeBlocksAndSyncsInOrder) {
  run_in_thread_pool(
      [] {
        std::unique_ptr<env_t> env(new env_t());
        extent_t *extent = new extent_t(&env->em, &env->file);
        EXPECT_EQ(static_cast<int64_t>(EXTENT), extent->offset());
        EXPECT_EQ(1, env->stats.pm_serializer_lba_extents.get());

        sync_t nothing_in_flight;
        extent->sync(&nothing_in_flight);
        EXPECT_EQ(1, nothing_in_flight.calls);

        std::string bytes(1200, 0);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
        extent->append(bytes.data(), 700, nullptr);
        extent->append(bytes.data() + 700, 500, nullptr);
        EXPECT_EQ(1200u, extent->amount_filled());
        // Two full blocks are written, the third waits to be filled.
        ASSERT_EQ(2u, env->file.writes.size());
        for (size_t i = 0; i < 2; ++i) {
          EXPECT_EQ(static_cast<int64_t>(EXTENT + 512 * i), env->file.writes[i].offset);
          EXPECT_EQ(bytes.substr(512 * i, 512), env->file.writes[i].data);
          EXPECT_EQ(file_t::NO_SYNC, env->file.writes[i].sync_mode);
        }
        EXPECT_EQ(1024, env->stats.pm_serializer_written_bytes_total.get());

        sync_t first;
        extent->sync(&first);
        // The later block completing first makes nothing durable.
        env->file.complete(1);
        EXPECT_EQ(0, first.calls);
        env->file.complete(0);
        EXPECT_EQ(1, first.calls);

        // The rest of the third block, then a block more: the third block holds the tail of the first append.
        std::string rest(512 * 2 - 176, 'x');
        extent->append(rest.data(), rest.size(), nullptr);
        ASSERT_EQ(4u, env->file.writes.size());
        EXPECT_EQ(bytes.substr(1024) + std::string(336, 'x'), env->file.writes[2].data);

        sync_t second;
        extent->sync(&second);
        // Ended while its writes are in flight: it goes once they are done.
        extent_transaction_t txn;
        env->em.begin_transaction(&txn);
        extent->destroy(&txn);
        EXPECT_EQ(0, env->stats.pm_serializer_lba_extents.get());
        env->file.complete(3);
        EXPECT_EQ(0, second.calls);
        env->file.complete(2);
        EXPECT_EQ(1, second.calls);
        env->em.end_transaction(&txn);
        env->em.commit_transaction(&txn);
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
