// The combining of the data-block manager's gathered writes: what goes out at once, what waits beside a write in
// flight and joins the next gathered write, where a run is cut, and that every caller hears exactly once, only
// after the disk action that carries its bytes.

#include "serializer/log/block_write_combiner.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {
namespace block_write_combiner_test {

constexpr int64_t EXTENT = 65536;

// A file that keeps every gathered write for the test to complete or fail.
class recording_file_t : public file_t {
 public:
  struct write_t {
    int64_t offset;
    size_t length;
    std::vector<iovec> bufs;
    file_account_t *account;
    linux_iocallback_t *callback;
  };

  int64_t get_file_size() override { return 0; }
  void set_file_size(int64_t) override {}
  void set_file_size_at_least(int64_t) override {}
  void read_async(int64_t, size_t, void *, file_account_t *, linux_iocallback_t *) override {
    ADD_FAILURE() << "unexpected read";
  }
  void write_async(int64_t, size_t, const void *, file_account_t *, linux_iocallback_t *, sync_mode_t) override {
    ADD_FAILURE() << "unexpected single write";
  }
  void writev_async(int64_t offset, size_t length, std::vector<iovec> &&bufs, file_account_t *account,
                    linux_iocallback_t *callback) override {
    size_t sum = 0;
    for (const iovec &buf : bufs) sum += buf.iov_len;
    EXPECT_EQ(length, sum) << "at " << offset;
    writes.push_back(write_t{offset, length, std::move(bufs), account, callback});
    // A buffered file writes a small run at once and tells the callback before it returns.
    if (complete_at_once)
      callback->on_io_complete();
  }
  void sync_async(file_account_t *, linux_iocallback_t *) override { ADD_FAILURE() << "unexpected sync"; }
  void *create_account(int32_t, int32_t) override { return nullptr; }
  void destroy_account(void *) override {}
  bool self_check() override { return true; }
  bool coop_lock_and_check() override { return true; }

  // Completes (or fails) the i-th write submitted so far.
  void complete(size_t i) { writes.at(i).callback->on_io_complete(); }
  void fail(size_t i, int errsv) {
    writes.at(i).callback->on_io_failure(errsv, writes[i].offset, static_cast<int64_t>(writes[i].length));
  }

  std::vector<write_t> writes;
  bool complete_at_once = false;
};

// One caller: counts what it hears.
struct caller_t : public linux_iocallback_t {
  void on_io_complete() override { ++completions; }
  void on_io_failure(int errsv, int64_t, int64_t) override { failures.push_back(errsv); }
  int completions = 0;
  std::vector<int> failures;
};

struct combiner_env_t {
  combiner_env_t() : account_a(&file, 1), account_b(&file, 2), combiner(&file, EXTENT) {}

  // A write of `blocks` buffers of 4096 bytes from offset through the account; the buffers are fake addresses that
  // name the block's offset, so the test can check their order.
  void write(int64_t offset, int blocks, file_account_t *account, caller_t *caller) {
    std::vector<iovec> bufs;
    for (int i = 0; i < blocks; ++i) {
      bufs.push_back(iovec{reinterpret_cast<void *>(offset + 4096 * i + 1), 4096});
    }
    combiner.write(offset, 4096 * static_cast<size_t>(blocks), std::move(bufs), account, caller);
  }

  // The offsets the buffers of the i-th gathered write name, in order.
  std::vector<int64_t> buffer_offsets(size_t i) const {
    std::vector<int64_t> offsets;
    for (const iovec &buf : file.writes.at(i).bufs) offsets.push_back(reinterpret_cast<int64_t>(buf.iov_base) - 1);
    return offsets;
  }

  recording_file_t file;
  file_account_t account_a;
  file_account_t account_b;
  block_write_combiner_t combiner;
};

TEST(BlockWriteCombinerTest, AWriteWithNothingInFlightGoesOutAtOnce) {
  combiner_env_t env;
  caller_t c1;
  env.write(EXTENT, 2, &env.account_a, &c1);
  ASSERT_EQ(1u, env.file.writes.size());
  EXPECT_EQ(EXTENT, env.file.writes[0].offset);
  EXPECT_EQ(8192u, env.file.writes[0].length);
  EXPECT_EQ(&env.account_a, env.file.writes[0].account);
  EXPECT_EQ((std::vector<int64_t>{EXTENT, EXTENT + 4096}), env.buffer_offsets(0));
  EXPECT_EQ(0, c1.completions);
  EXPECT_FALSE(env.combiner.idle());

  env.file.complete(0);
  EXPECT_EQ(1, c1.completions);
  EXPECT_TRUE(env.combiner.idle());

  // Once it is done the next write goes out at once again.
  caller_t c2;
  env.write(EXTENT + 8192, 1, &env.account_a, &c2);
  EXPECT_EQ(2u, env.file.writes.size());
  env.file.complete(1);
  EXPECT_EQ(1, c2.completions);
  EXPECT_TRUE(env.combiner.idle());
}

TEST(BlockWriteCombinerTest, WritesThatContinueOneInFlightGoOutTogetherWhenItCompletes) {
  combiner_env_t env;
  caller_t first, second, third;
  env.write(EXTENT, 1, &env.account_a, &first);
  env.write(EXTENT + 4096, 2, &env.account_a, &second);
  env.write(EXTENT + 3 * 4096, 1, &env.account_a, &third);
  // The two later writes wait for the first one.
  ASSERT_EQ(1u, env.file.writes.size());

  env.file.complete(0);
  EXPECT_EQ(1, first.completions);
  // The waiting ones have not been written yet.
  EXPECT_EQ(0, second.completions);
  EXPECT_EQ(0, third.completions);
  ASSERT_EQ(2u, env.file.writes.size());
  EXPECT_EQ(EXTENT + 4096, env.file.writes[1].offset);
  EXPECT_EQ(3u * 4096, env.file.writes[1].length);
  EXPECT_EQ(&env.account_a, env.file.writes[1].account);
  EXPECT_EQ((std::vector<int64_t>{EXTENT + 4096, EXTENT + 2 * 4096, EXTENT + 3 * 4096}), env.buffer_offsets(1));

  env.file.complete(1);
  EXPECT_EQ(1, first.completions);
  EXPECT_EQ(1, second.completions);
  EXPECT_EQ(1, third.completions);
  EXPECT_TRUE(env.combiner.idle());
}

TEST(BlockWriteCombinerTest, AWriteThatDoesNotContinueTheWaitingRunSendsItOut) {
  struct case_t {
    const char *name;
    int64_t next_offset;
  };
  // The run that waits covers [EXTENT + 4096, EXTENT + 8192).
  const case_t cases[] = {
      {"a gap after the run", EXTENT + 3 * 4096},
      {"an offset before the run", EXTENT - 8192},
      {"the run's own start again", EXTENT + 4096},
  };
  for (const case_t &c : cases) {
    combiner_env_t env;
    caller_t in_flight, waiting, next;
    env.write(EXTENT, 1, &env.account_a, &in_flight);
    env.write(EXTENT + 4096, 1, &env.account_a, &waiting);
    ASSERT_EQ(1u, env.file.writes.size()) << c.name;
    env.write(c.next_offset, 1, &env.account_a, &next);
    // The waiting run went out as it was, and the new write waits in its place.
    ASSERT_EQ(2u, env.file.writes.size()) << c.name;
    EXPECT_EQ(EXTENT + 4096, env.file.writes[1].offset) << c.name;
    EXPECT_EQ(4096u, env.file.writes[1].length) << c.name;

    env.file.complete(1);
    EXPECT_EQ(1, waiting.completions) << c.name;
    // A write of the account completed: the new one goes out, while the first one is still in flight.
    ASSERT_EQ(3u, env.file.writes.size()) << c.name;
    EXPECT_EQ(c.next_offset, env.file.writes[2].offset) << c.name;
    env.file.complete(0);
    env.file.complete(2);
    EXPECT_EQ(1, in_flight.completions) << c.name;
    EXPECT_EQ(1, next.completions) << c.name;
    EXPECT_TRUE(env.combiner.idle()) << c.name;
  }
}

TEST(BlockWriteCombinerTest, ARunIsNotCarriedIntoTheNextExtent) {
  combiner_env_t env;
  caller_t in_flight, last_of_extent, first_of_next;
  env.write(EXTENT, 1, &env.account_a, &in_flight);
  env.write(2 * EXTENT - 4096, 1, &env.account_a, &last_of_extent);
  // It starts exactly where the waiting run ends, but in the next extent.
  env.write(2 * EXTENT, 1, &env.account_a, &first_of_next);
  ASSERT_EQ(2u, env.file.writes.size());
  EXPECT_EQ(2 * EXTENT - 4096, env.file.writes[1].offset);
  EXPECT_EQ(4096u, env.file.writes[1].length);
  env.file.complete(0);
  ASSERT_EQ(3u, env.file.writes.size());
  EXPECT_EQ(2 * EXTENT, env.file.writes[2].offset);
  env.file.complete(1);
  env.file.complete(2);
  EXPECT_EQ(1, in_flight.completions);
  EXPECT_EQ(1, last_of_extent.completions);
  EXPECT_EQ(1, first_of_next.completions);
  EXPECT_TRUE(env.combiner.idle());
}

TEST(BlockWriteCombinerTest, AccountsAreCombinedApart) {
  combiner_env_t env;
  caller_t a1, b1, a2, b2;
  env.write(EXTENT, 1, &env.account_a, &a1);
  // Another account has nothing in flight: its write goes out at once, even though it continues a's.
  env.write(EXTENT + 4096, 1, &env.account_b, &b1);
  ASSERT_EQ(2u, env.file.writes.size());
  EXPECT_EQ(&env.account_b, env.file.writes[1].account);

  env.write(EXTENT + 2 * 4096, 1, &env.account_a, &a2);
  env.write(EXTENT + 3 * 4096, 1, &env.account_b, &b2);
  ASSERT_EQ(2u, env.file.writes.size());

  // Each account's waiting write goes out when a write of its own account completes.
  env.file.complete(1);
  ASSERT_EQ(3u, env.file.writes.size());
  EXPECT_EQ(&env.account_b, env.file.writes[2].account);
  EXPECT_EQ(EXTENT + 3 * 4096, env.file.writes[2].offset);
  env.file.complete(0);
  ASSERT_EQ(4u, env.file.writes.size());
  EXPECT_EQ(&env.account_a, env.file.writes[3].account);
  EXPECT_EQ(EXTENT + 2 * 4096, env.file.writes[3].offset);

  env.file.complete(2);
  env.file.complete(3);
  for (caller_t *c : {&a1, &b1, &a2, &b2}) EXPECT_EQ(1, c->completions);
  EXPECT_TRUE(env.combiner.idle());
}

TEST(BlockWriteCombinerTest, AFailedRunIsReportedToEachCallerItCarriesAndTheNextRunStillGoesOut) {
  combiner_env_t env;
  caller_t first, second, third, later;
  env.write(EXTENT, 1, &env.account_a, &first);
  env.write(EXTENT + 4096, 1, &env.account_a, &second);
  env.write(EXTENT + 2 * 4096, 1, &env.account_a, &third);
  env.file.complete(0);
  ASSERT_EQ(2u, env.file.writes.size());
  env.write(EXTENT + 3 * 4096, 1, &env.account_a, &later);
  ASSERT_EQ(2u, env.file.writes.size());

  env.file.fail(1, 5);
  for (caller_t *c : {&second, &third}) {
    EXPECT_EQ(0, c->completions);
    EXPECT_EQ(std::vector<int>{5}, c->failures);
  }
  // The write that waited behind the failed one went out.
  ASSERT_EQ(3u, env.file.writes.size());
  env.file.complete(2);
  EXPECT_EQ(1, later.completions);
  EXPECT_TRUE(later.failures.empty());
  EXPECT_EQ(1, first.completions);
  EXPECT_TRUE(env.combiner.idle());
}

// A caller that writes again from its completion, as a writer that places its next blocks at once would.
struct rewriting_caller_t : public caller_t {
  void on_io_complete() override {
    caller_t::on_io_complete();
    if (again_at >= 0) {
      env->write(again_at, 1, &env->account_a, next);
      again_at = -1;
    }
  }
  combiner_env_t *env = nullptr;
  int64_t again_at = -1;
  caller_t *next = nullptr;
};

TEST(BlockWriteCombinerTest, ACallerMayWriteAgainFromItsCompletion) {
  combiner_env_t env;
  rewriting_caller_t first;
  caller_t waiting, again;
  first.env = &env;
  first.again_at = EXTENT + 2 * 4096;
  first.next = &again;
  env.write(EXTENT, 1, &env.account_a, &first);
  env.write(EXTENT + 4096, 1, &env.account_a, &waiting);

  env.file.complete(0);
  // The waiting run went out before the caller heard, so its new write waits behind that one.
  ASSERT_EQ(2u, env.file.writes.size());
  EXPECT_EQ(EXTENT + 4096, env.file.writes[1].offset);
  env.file.complete(1);
  ASSERT_EQ(3u, env.file.writes.size());
  EXPECT_EQ(EXTENT + 2 * 4096, env.file.writes[2].offset);
  env.file.complete(2);
  for (caller_t *c : {static_cast<caller_t *>(&first), &waiting, &again}) EXPECT_EQ(1, c->completions);
  EXPECT_TRUE(env.combiner.idle());
}

TEST(BlockWriteCombinerTest, WritesThatCompleteBeforeTheFileReturnsAreHeardOnceEach) {
  // Alone: the write goes out and is heard at once, and the combiner keeps nothing of it.
  {
    combiner_env_t env;
    env.file.complete_at_once = true;
    caller_t c1, c2;
    env.write(EXTENT, 2, &env.account_a, &c1);
    EXPECT_EQ(1, c1.completions);
    EXPECT_TRUE(env.combiner.idle());
    env.write(EXTENT + 8192, 1, &env.account_a, &c2);
    ASSERT_EQ(2u, env.file.writes.size());
    EXPECT_EQ(1, c2.completions);
    EXPECT_TRUE(env.combiner.idle());
  }
  // Behind a write in flight: the run that waited goes out from the completion of the first and is done before
  // the first one's caller hears; a caller of it that writes again from its completion is written at once too.
  {
    combiner_env_t env;
    rewriting_caller_t waiting;
    caller_t first, second, again;
    waiting.env = &env;
    waiting.again_at = EXTENT + 3 * 4096;
    waiting.next = &again;
    env.write(EXTENT, 1, &env.account_a, &first);
    env.write(EXTENT + 4096, 1, &env.account_a, &waiting);
    env.write(EXTENT + 2 * 4096, 1, &env.account_a, &second);
    ASSERT_EQ(1u, env.file.writes.size());
    env.file.complete_at_once = true;
    env.file.complete(0);
    ASSERT_EQ(3u, env.file.writes.size());
    EXPECT_EQ(EXTENT + 4096, env.file.writes[1].offset);
    EXPECT_EQ(2u * 4096, env.file.writes[1].length);
    EXPECT_EQ(EXTENT + 3 * 4096, env.file.writes[2].offset);
    for (caller_t *c : {&first, static_cast<caller_t *>(&waiting), &second, &again}) EXPECT_EQ(1, c->completions);
    EXPECT_TRUE(env.combiner.idle());
  }
}

}  // namespace block_write_combiner_test
}  // namespace
