// The merger over a real log-structured store: index writes that arrive while a merged write is in flight merge,
// one op per block id, into the next merged write; pending ops answer index_read at once; callers return only
// once the merged write that carries their ops has returned; block writes go through the merger's own account.

#include "serializer/merger.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/new_mutex.hpp"
#include "perfmon/core.hpp"
#include "recording_serializer.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/file_opener.hpp"
#include "serializer/log/log_serializer.hpp"
#include "serializer_test_util.hpp"

namespace {
namespace merger_test {

using serializer_test::recorded_op_t;
using serializer_test::recording_serializer_t;

// Yields until the condition holds. When it never does, writes are stuck in flight and the test cannot unwind,
// so the test process ends at once.
void wait_until(const std::function<bool()> &condition) {
  for (int i = 0; i < 1000000 && !condition(); ++i) coro_t::yield();
  if (!condition()) {
    fprintf(stderr, "merger_test: a condition the test waits for never held\n");
    abort();
  }
}

buf_ptr_t image_of(serializer_t *ser, char fill) {
  buf_ptr_t buf = buf_ptr_t::allocate_zeroed(ser->max_block_size());
  memset(buf.cache_data(), fill, buf.block_size().value());
  return buf;
}

block_token_t write_image(serializer_t *ser, block_id_t id, char fill) {
  return serializer_block_write(ser, image_of(ser, fill), id, nullptr);
}

// One caller's index write in a coroutine of its own, in the line of the caller's mutex.
struct index_writer_t {
  index_writer_t(serializer_t *ser, new_mutex_t *caller_mutex, std::vector<index_write_op_t> ops) {
    coro_t::spawn_sometime([this, ser, caller_mutex, ops = std::move(ops)]() {
      new_mutex_in_line_t acq(caller_mutex);
      acq.acq_signal()->wait_lazily_unordered();
      ser->index_write(
          &acq, [this]() { reflected = true; }, ops);
      returned = true;
      done.pulse();
    });
  }
  ~index_writer_t() { done.wait_lazily_unordered(); }
  bool reflected = false;
  bool returned = false;
  cond_t done;
};

// A new log-structured store in the test directory, under a recording store.
class merger_stack_t {
 public:
  explicit merger_stack_t(serializer_test::disk_env_t *env) : opener_(env->path("data"), env->io()) {
    log_serializer_t::create(&opener_, default_static_config());
    opener_.promote_to_permanent_path();
    auto recorder = std::make_unique<recording_serializer_t>(
        std::make_unique<log_serializer_t>(log_serializer_dynamic_config_t(), &opener_, &stats_));
    recorder_ = recorder.get();
    merger_ = std::make_unique<merger_serializer_t>(std::move(recorder), 1);
  }

  merger_serializer_t *merger() const { return merger_.get(); }
  recording_serializer_t *recorder() const { return recorder_; }

 private:
  filepath_file_opener_t opener_;
  perfmon_collection_t stats_;
  recording_serializer_t *recorder_;
  std::unique_ptr<merger_serializer_t> merger_;
};

int64_t offset_of(const block_token_t &token) { return token.has() ? token->offset() : -1; }

TEST(Merger, WritesArrivingDuringAMergedWriteMergeIntoTheNextOne) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    merger_stack_t stack(env);
    merger_serializer_t *merger = stack.merger();
    recording_serializer_t *recorder = stack.recorder();

    block_token_t t5 = write_image(merger, 5, 'e');
    block_token_t t9 = write_image(merger, 9, 'i');
    block_token_t ta = write_image(merger, 1, 'a');
    block_token_t tb = write_image(merger, 3, 'b');
    block_token_t tc = write_image(merger, 3, 'c');
    new_mutex_t first_caller, second_caller;
    {
      std::vector<index_write_op_t> ops;
      ops.emplace_back(5, t5, repli_timestamp_t{1});
      index_writer_t w(merger, &first_caller, std::move(ops));
    }
    ASSERT_EQ(1u, recorder->index_writes.size());

    recorder->hold_index_writes(true);
    std::vector<index_write_op_t> ops0;
    ops0.emplace_back(9, t9);
    auto w0 = std::make_unique<index_writer_t>(merger, &second_caller, std::move(ops0));
    wait_until([&] { return recorder->held_write_count() == 1; });
    ASSERT_EQ(2u, recorder->index_writes.size());

    // Two writes of one caller while the merged write of w0 is in flight; the second can only merge because the
    // first gave the caller's mutex back as soon as it had merged.
    std::vector<index_write_op_t> ops1, ops2;
    ops1.emplace_back(1, ta, repli_timestamp_t{5});
    ops1.emplace_back(3, tb);
    ops2.emplace_back(1, std::nullopt, repli_timestamp_t{7});
    ops2.emplace_back(3, tc);
    ops2.emplace_back(4, block_token_t());
    ops2.emplace_back(5, std::nullopt, repli_timestamp_t{9});
    auto w1 = std::make_unique<index_writer_t>(merger, &first_caller, std::move(ops1));
    auto w2 = std::make_unique<index_writer_t>(merger, &first_caller, std::move(ops2));
    wait_until([&] { return w1->reflected && w2->reflected; });

    // Pending tokens answer index_read at once; the other lookups still answer from the store beneath.
    EXPECT_EQ(offset_of(ta), offset_of(merger->index_read(1)));
    EXPECT_EQ(offset_of(tc), offset_of(merger->index_read(3)));
    EXPECT_FALSE(merger->index_read(4).has());
    EXPECT_EQ(offset_of(t5), offset_of(merger->index_read(5)));
    EXPECT_TRUE(merger->is_block_deleted(1));
    EXPECT_TRUE(merger->is_block_deleted(3));
    EXPECT_EQ(2u, recorder->index_writes.size());

    recorder->release_held_write();
    w0.reset();
    EXPECT_FALSE(w1->returned);
    EXPECT_FALSE(w2->returned);
    wait_until([&] { return recorder->held_write_count() == 1; });
    ASSERT_EQ(3u, recorder->index_writes.size());
    // The merged write is on disk but has not returned: neither may its callers.
    for (int i = 0; i < 100; ++i) coro_t::yield();
    EXPECT_FALSE(w1->returned);
    EXPECT_FALSE(w2->returned);

    // One op per id in ascending order; a recency alone keeps the earlier token, a later token replaces one.
    const std::vector<recorded_op_t> &merged = recorder->index_writes[2];
    ASSERT_EQ(4u, merged.size());
    EXPECT_EQ(1u, merged[0].block_id);
    EXPECT_TRUE(merged[0].has_token);
    EXPECT_EQ(offset_of(ta), merged[0].token_offset);
    EXPECT_EQ(repli_timestamp_t{7}, merged[0].recency);
    EXPECT_EQ(3u, merged[1].block_id);
    EXPECT_EQ(offset_of(tc), merged[1].token_offset);
    EXPECT_FALSE(merged[1].recency.has_value());
    EXPECT_EQ(4u, merged[2].block_id);
    EXPECT_TRUE(merged[2].has_token);
    EXPECT_EQ(-1, merged[2].token_offset);
    EXPECT_EQ(5u, merged[3].block_id);
    EXPECT_FALSE(merged[3].has_token);
    EXPECT_EQ(repli_timestamp_t{9}, merged[3].recency);

    recorder->hold_index_writes(false);
    recorder->release_held_write();
    w1.reset();
    w2.reset();
    EXPECT_EQ(3u, recorder->index_writes.size());

    EXPECT_FALSE(merger->is_block_deleted(1));
    EXPECT_EQ(offset_of(tc), offset_of(merger->index_read(3)));
    EXPECT_TRUE(merger->is_block_deleted(4));
    EXPECT_EQ(offset_of(t5), offset_of(merger->index_read(5)));
    recency_vector_t recencies = merger->get_all_recencies(0, 1);
    ASSERT_GE(recencies.size(), 6u);
    EXPECT_EQ(repli_timestamp_t{7}, recencies[1]);
    EXPECT_EQ(repli_timestamp_t{9}, recencies[5]);
  });
}

TEST(Merger, WritersOfManyCallersShareOneMergedWrite) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    merger_stack_t stack(env);
    merger_serializer_t *merger = stack.merger();
    recording_serializer_t *recorder = stack.recorder();

    recorder->hold_index_writes(true);
    new_mutex_t first_caller;
    auto first = std::make_unique<index_writer_t>(merger, &first_caller, std::vector<index_write_op_t>());
    wait_until([&] { return recorder->held_write_count() == 1; });

    constexpr int n_callers = 10;
    std::vector<std::unique_ptr<new_mutex_t>> mutexes;
    std::vector<std::unique_ptr<index_writer_t>> writers;
    for (int i = 0; i < n_callers; ++i) {
      block_token_t token = write_image(merger, 100 + i, static_cast<char>('A' + i));
      std::vector<index_write_op_t> ops;
      ops.emplace_back(100 + i, token, repli_timestamp_t{static_cast<uint64_t>(i)});
      mutexes.push_back(std::make_unique<new_mutex_t>());
      writers.push_back(std::make_unique<index_writer_t>(merger, mutexes.back().get(), std::move(ops)));
    }
    wait_until([&] {
      for (const auto &w : writers) {
        if (!w->reflected)
          return false;
      }
      return true;
    });
    recorder->hold_index_writes(false);
    recorder->release_held_write();
    first.reset();
    writers.clear();

    ASSERT_EQ(2u, recorder->index_writes.size());
    ASSERT_EQ(static_cast<size_t>(n_callers), recorder->index_writes[1].size());
    for (int i = 0; i < n_callers; ++i) {
      EXPECT_EQ(static_cast<block_id_t>(100 + i), recorder->index_writes[1][i].block_id);
      buf_ptr_t buf = merger->block_read(merger->index_read(100 + i), nullptr);
      EXPECT_EQ('A' + i, static_cast<const char *>(buf.cache_data())[0]);
    }
  });
}

TEST(Merger, BlockWritesGoThroughTheMergersAccount) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    merger_stack_t stack(env);
    merger_serializer_t *merger = stack.merger();
    recording_serializer_t *recorder = stack.recorder();

    std::unique_ptr<file_account_t> callers_account(merger->make_io_account(1));
    buf_ptr_t buf = image_of(merger, 'x');
    serializer_block_write(merger, buf, 1, callers_account.get());
    serializer_block_write(merger, buf, 2, nullptr);
    ASSERT_EQ(2u, recorder->block_write_accounts.size());
    EXPECT_NE(nullptr, recorder->block_write_accounts[0]);
    EXPECT_NE(callers_account.get(), recorder->block_write_accounts[0]);
    EXPECT_EQ(recorder->block_write_accounts[0], recorder->block_write_accounts[1]);
  });
}

}  // namespace merger_test
}  // namespace
