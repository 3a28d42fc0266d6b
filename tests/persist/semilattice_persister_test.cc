// The semilattice persister over a view of a test record: the first write at start, coalescing of quick changes,
// the stop that flushes and ends the writing, and destruction while writes are due.

#include "persist/semilattice_persister.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/file_utils.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/publisher.hpp"
#include "core/timing.hpp"
#include "perfmon/core.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/serializer_test_util.hpp"

namespace {
namespace semilattice_persister_test {

// A record that counts how often it is serialized: once for every write of the persister.
struct counted_record_t {
  uint64_t value = 0;
  static int serializations;
};
int counted_record_t::serializations = 0;

template <cluster_version_t W>
void serialize(write_message_t *wm, const counted_record_t &r) {
  ++counted_record_t::serializations;
  serialize<W>(wm, r.value);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, counted_record_t *r) {
  return deserialize<W>(s, &r->value);
}

// A local semilattice of one number that joins by maximum.
class test_view_t : public semilattice_readwrite_view_t<counted_record_t> {
 public:
  counted_record_t get() override { return value_; }
  void sync_from(peer_id_t, const signal_t *) override {}
  publisher_t *get_publisher() override { return &publisher_; }
  void join(const counted_record_t &added) override {
    value_.value = std::max(value_.value, added.value);
    publisher_.publish();
  }
  void sync_to(peer_id_t, const signal_t *) override {}

  void set(uint64_t v) { join(counted_record_t{v}); }

 private:
  counted_record_t value_;
  publisher_t publisher_;
};

const metadata_file_t::key_t<counted_record_t> record_key("test_semilattice");

struct env_t {
  metadata_file_t *file;
  std::shared_ptr<test_view_t> view;
  const signal_t *never;

  // The stored value, or nothing.
  std::optional<uint64_t> stored() const {
    std::optional<uint64_t> out;
    metadata_file_t::read_txn_t txn(file, never);
    txn.read_bin(
        record_key.key,
        [&](read_stream_t *s) {
          counted_record_t r;
          EXPECT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(s, &r));
          out = r.value;
        },
        never);
    return out;
  }
};

void with_env(const std::function<void(const env_t &)> &fn) {
  serializer_test::run_with_disk([&](serializer_test::disk_env_t *disk) {
    perfmon_collection_t perfmon;
    cond_t never;
    create_temporary_directory(base_path_t(disk->dir()));
    metadata_file_t file(
        disk->io(), base_path_t(disk->dir()), &perfmon, [](metadata_file_t::write_txn_t *, const signal_t *) {},
        &never);
    counted_record_t::serializations = 0;
    fn(env_t{&file, std::make_shared<test_view_t>(), &never});
  });
}

// Lets the pump's coroutines run: afterwards no write is due or running.
void settle(const env_t &env) {
  for (int i = 0; i < 50; ++i) {
    coro_t::yield();
    // Waits for a write that holds the file.
    env.stored();
  }
}

TEST(SemilatticePersisterTest, WritesOnceAtStart) {
  with_env([](const env_t &env) {
    env.view->set(7);
    semilattice_persister_t<counted_record_t> persister(env.file, record_key, env.view);
    settle(env);
    EXPECT_EQ(1, counted_record_t::serializations);
    EXPECT_EQ(std::optional<uint64_t>(7), env.stored());
  });
}

TEST(SemilatticePersisterTest, QuickChangesAreCoalesced) {
  with_env([](const env_t &env) {
    semilattice_persister_t<counted_record_t> persister(env.file, record_key, env.view);
    settle(env);
    ASSERT_EQ(1, counted_record_t::serializations);
    for (uint64_t v = 1; v <= 10; ++v) {
      env.view->set(v);
      if (v == 3)
        coro_t::yield();  // a write may start in the middle of the burst
    }
    persister.stop_and_flush(env.never);
    EXPECT_GE(counted_record_t::serializations - 1, 1);
    EXPECT_LE(counted_record_t::serializations - 1, 2);
    EXPECT_EQ(std::optional<uint64_t>(10), env.stored());
  });
}

TEST(SemilatticePersisterTest, StopFlushesAndEndsTheWriting) {
  struct case_t {
    const char *name;
    // Changes before the stop, and whether the pump settles before them.
    bool settle_first;
    int changes;
  };
  const case_t cases[] = {
      {"stop right after start", false, 0},
      {"change right before the stop", true, 1},
      {"changes while the first write is due", false, 3},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    with_env([&](const env_t &env) {
      env.view->set(100);
      semilattice_persister_t<counted_record_t> persister(env.file, record_key, env.view);
      if (c.settle_first)
        settle(env);
      for (int i = 1; i <= c.changes; ++i) env.view->set(100 + i);
      persister.stop_and_flush(env.never);
      EXPECT_EQ(std::optional<uint64_t>(100 + c.changes), env.stored());
      const int writes = counted_record_t::serializations;
      env.view->set(500);
      settle(env);
      EXPECT_EQ(writes, counted_record_t::serializations);
      EXPECT_EQ(std::optional<uint64_t>(100 + c.changes), env.stored());
    });
  }
}

TEST(SemilatticePersisterTest, DestructionWhileWritesAreDue) {
  with_env([](const env_t &env) {
    {
      semilattice_persister_t<counted_record_t> persister(env.file, record_key, env.view);
      env.view->set(1);
      coro_t::yield();
      env.view->set(2);
    }
    // Nothing runs after the persister is gone; whatever was written is whole.
    const int writes = counted_record_t::serializations;
    env.view->set(3);
    settle(env);
    EXPECT_EQ(writes, counted_record_t::serializations);
    const std::optional<uint64_t> stored = env.stored();
    EXPECT_TRUE(!stored.has_value() || *stored <= 2);
  });
}

}  // namespace semilattice_persister_test
}  // namespace
