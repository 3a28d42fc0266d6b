// Files on the disk stack: opening (modes, results, errors), the growth policy, the order of overlapping writes and
// of zeros filled ahead, and a file grown, written, read back and resized asynchronously from coroutines on several
// threads.

#include "disk/linux_file.hpp"

#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/pmap.hpp"
#include "disk/co_io.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/child_process.hpp"
#include "support/expect_stop.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace linux_file_test {

// Drives the disk stack through real files in a temporary directory, from coroutines inside a
// thread pool. In the usual pattern a service is made first, a file is opened on it, work is
// submitted with callbacks or through blocking coroutine helpers, and the result is compared with
// a string built by replaying the same writes in memory. Buffers and callbacks are owned by the
// test body, so they have to outlive the wait for their completions. Closing the file finishes its
// pending work, which is why sizes and contents read by path are checked after the file object is
// gone.
constexpr int64_t MiB = 1024 * 1024;

// The file at the path opened buffered; null, with a failure recorded, when it does not open so.
std::unique_ptr<file_t> open_buffered(const std::string &path, int mode, disk_io_service_t *service) {
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and cannot
  // stand in a function that returns one. Callers therefore check the pointer before using it.
  std::unique_ptr<file_t> file;
  EXPECT_EQ(file_open_result_t::BUFFERED, open_file(path, mode, service, &file).outcome) << path;
  return file;
}

// Reads raw bytes, so zero bytes and line ends come through unchanged. A file that cannot be
// opened gives an empty string, which then fails the caller's comparison.
std::string read_whole(const std::string &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The rows run in order and share one existing file, so the order matters: the truncating row
// comes last because it destroys the twelve bytes that the earlier rows measure.
TEST(LinuxFileTest, OpeningByMode) {
  test_support::temp_dir_t dir;
  const std::string existing = dir.path() + "/existing";
  {
    std::ofstream out(existing);
    out << "twelve bytes";
  }
  struct case_t {
    const char *what;
    std::string path;
    int mode;
    file_direct_io_mode_t direct;
    file_open_result_t::outcome_t outcome;
    int errsv;
    // A size of -1 marks a row whose open must fail, and then the file pointer must stay null.
    int64_t size;
  };
  const case_t cases[] = {
      {"read an existing file", existing, OPEN_READ, BUFFERED_IO_MODE, file_open_result_t::BUFFERED, 0, 12},
      {"missing file without create", dir.path() + "/missing", OPEN_READ | OPEN_WRITE, BUFFERED_IO_MODE,
       file_open_result_t::ERROR, ENOENT, -1},
      {"create a new file", dir.path() + "/new", OPEN_WRITE | OPEN_CREATE, BUFFERED_IO_MODE,
       file_open_result_t::BUFFERED, 0, 0},
      {"create keeps what is there", existing, OPEN_READ | OPEN_WRITE | OPEN_CREATE, BUFFERED_IO_MODE,
       file_open_result_t::BUFFERED, 0, 12},
      {"direct mode", existing, OPEN_READ | OPEN_WRITE, DIRECT_IO_MODE, file_open_result_t::DIRECT, 0, 12},
      {"in a missing directory", dir.path() + "/no/such", OPEN_WRITE | OPEN_CREATE, BUFFERED_IO_MODE,
       file_open_result_t::ERROR, ENOENT, -1},
      {"truncate", existing, OPEN_WRITE | OPEN_TRUNCATE, BUFFERED_IO_MODE, file_open_result_t::BUFFERED, 0, 0},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          SCOPED_TRACE(c.what);
          // The service decides between buffered and direct access, so each row gets a service of
          // its own, declared before the file so that the file is destroyed first.
          disk_io_service_t service(c.direct, 2);
          std::unique_ptr<file_t> file;
          file_open_result_t res = open_file(c.path, c.mode, &service, &file);
          EXPECT_EQ(c.outcome, res.outcome);
          EXPECT_EQ(c.errsv, res.errsv);
          if (c.size < 0) {
            EXPECT_EQ(nullptr, file);
          } else {
            ASSERT_NE(nullptr, file);
            EXPECT_EQ(c.size, file->get_file_size());
            EXPECT_TRUE(file->self_check());
          }
        }
      },
      1);
}

// 4294967295 is 2^32 - 1. Narrowed to a signed 32-bit number it would turn into -1, so this size
// shows whether 64 bits are kept all the way.
TEST(LinuxFileTest, FileOfFourGigabytesLessOneOpens) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/big";
  std::ofstream(path).close();
  // Extending the file this way only sets its length and writes no data, so on a file system with
  // sparse files the test needs hardly any disk space.
  std::filesystem::resize_file(path, 4294967295u);
  run_in_thread_pool(
      [&] {
        disk_io_service_t service(BUFFERED_IO_MODE, 1);
        std::unique_ptr<file_t> file;
        ASSERT_EQ(file_open_result_t::BUFFERED, open_file(path, OPEN_READ, &service, &file).outcome);
        EXPECT_EQ(4294967295, file->get_file_size());
      },
      1);
}

// Each of these failures ends the process it happens in, so they run apart from the test's own
// process and are judged by exit state and output.
TEST(LinuxFileTest, OpenFailuresThatEndTheProcess) {
  test_support::temp_dir_t dir;
  EXPECT_TRUE(test_support::stops_with(
      [&] {
        run_in_thread_pool(
            [&] {
              disk_io_service_t service(BUFFERED_IO_MODE, 1);
              std::unique_ptr<file_t> file;
              // OPEN_CREATE alone asks for neither reading nor writing, which is not a usable
              // access mode.
              open_file(dir.path() + "/f", OPEN_CREATE, &service, &file);
            },
            1);
      },
      "Bad file access mode."));

  const std::string missing = dir.path() + "/missing";
  // The open result is built by hand, so the report can be tested without a failing open: the text
  // for ENOENT has to appear after the path.
  test_support::child_result_t inaccessible = test_support::run_in_child(
      [&] { report_inaccessible_file(missing, file_open_result_t(file_open_result_t::ERROR, ENOENT)); });
  EXPECT_TRUE(inaccessible.exited);
  EXPECT_EQ(1, inaccessible.exit_code);
  // The log indents the message's later lines, so each line is looked for on its own.
  const std::string expected_lines[] = {
      "Inaccessible database file: \"" + missing + "\": No such file or directory\n",
      "Some possible reasons:\n",
      "- the database file couldn't be created or opened for reading and writing\n",
      "- the user which was used to start the database is not an owner of the file",
  };
  // Both output streams are searched together, so the check does not depend on which of them
  // carries the message.
  for (const std::string &line : expected_lines) {
    EXPECT_NE(std::string::npos, (inaccessible.out + inaccessible.err).find(line))
        << line << " in " << inaccessible.out << inaccessible.err;
  }

  // Reporting an open that succeeded breaks the function's precondition, and the guarantee names
  // the condition that failed.
  EXPECT_TRUE(test_support::stops_with(
      [&] { report_inaccessible_file(missing, file_open_result_t(file_open_result_t::BUFFERED, 0)); },
      "Guarantee failed: [open_res.outcome == file_open_result_t::ERROR] "));
}

// Growth to at least a size may overshoot but never falls short: asking for 10 MiB + 1 byte gives
// 12 MiB. A request at or below the present size changes nothing, so 5 MiB asked for 4 MiB stays
// at 5 MiB.
TEST(LinuxFileTest, GrowthSteps) {
  struct case_t {
    int64_t size;
    int64_t asked;
    int64_t expected;
  };
  const case_t cases[] = {
      {10 * MiB, 10 * MiB + 1, 12 * MiB}, {1 * MiB, 100 * MiB, 108 * MiB}, {0, 3072 * MiB, 3072 * MiB}, {0, 1, 2 * MiB},
      {5 * MiB, 5 * MiB, 5 * MiB},        {5 * MiB, 4 * MiB, 5 * MiB},
  };
  test_support::temp_dir_t dir;
  run_in_thread_pool(
      [&] {
        disk_io_service_t service(BUFFERED_IO_MODE, 2);
        for (const case_t &c : cases) {
          SCOPED_TRACE(c.asked);
          const std::string path = dir.path() + "/grown";
          {
            // All rows use the same path, so truncation is what gives each of them an empty file
            // to start from.
            std::unique_ptr<file_t> file = open_buffered(path, OPEN_READ | OPEN_WRITE | OPEN_TRUNCATE, &service);
            ASSERT_NE(nullptr, file);
            // The exact call sets the starting size, and the next one applies the growth policy to
            // it. Neither is waited for, so the second builds on a size that may not have reached
            // the disk yet.
            file->set_file_size(c.size);
            file->set_file_size_at_least(c.asked);
            // The new size holds at once, before the resize has been performed.
            EXPECT_EQ(c.expected, file->get_file_size());
          }
          // Destroying the file waited for its resizes.
          EXPECT_EQ(static_cast<uintmax_t>(c.expected), std::filesystem::file_size(path));
        }
      },
      1);
}

// Counts completions for a coroutine.
class counting_cb_t : public linux_iocallback_t {
 public:
  // Remembers the coroutine that constructs it, so it must be made by the same coroutine that
  // later waits.
  counting_cb_t() : waiter_(coro_t::self()) {}
  void on_io_complete() override {
    // Counts before waking, so the waiter sees the completion that woke it.
    ++completions;
    waiter_->notify_sometime();
  }
  int completions = 0;

 private:
  coro_t *waiter_;
};

// Wakes its coroutine once all of the expected completions have come.
class all_done_cb_t : public linux_iocallback_t {
 public:
  // The count must equal the number of operations given this callback and be at least 1. With too
  // few completions the wait never ends, and a start of 0 would step to -1 and never pulse.
  explicit all_done_cb_t(int expected) : expected_(expected) {}
  void on_io_complete() override {
    // Only the step from 1 to 0 pulses. The counter is a plain int, so completions must not run at
    // the same time as each other.
    if (--expected_ == 0)
      all_done_.pulse();
  }
  void wait() { all_done_.wait_lazily_unordered(); }

 private:
  int expected_;
  cond_t all_done_;
};

// Write i covers bytes 100 + i up to 400 + 11 * i, so each write starts one byte after the one
// before and ends eleven bytes later. In the right order byte 100 + i keeps the character of write
// i for the first 39 writes, and the last write owns 139 to 828. Were write i to land after write
// i + 1, byte 101 + i would hold the wrong character.
TEST(LinuxFileTest, OverlappingWritesLandInSubmissionOrder) {
  test_support::temp_dir_t dir;
  run_in_thread_pool(
      [&] {
        disk_io_service_t service(BUFFERED_IO_MODE, 8);
        std::unique_ptr<file_t> file =
            open_buffered(dir.path() + "/data", OPEN_READ | OPEN_WRITE | OPEN_CREATE, &service);
        ASSERT_NE(nullptr, file);
        // Gives the file its length first, so the bytes that no write touches read back as zeros.
        file->set_file_size(4096);
        // Every write covers part of chunk 0 and some also part of chunk 1; all are in flight at once, on eight
        // blocking threads.
        constexpr int writes = 40;
        std::vector<std::string> contents;
        // All contents are built before the first submission, since the writes hold pointers into
        // these strings and a growing vector may move them. The end passes byte 512 from i = 11
        // on, where 400 + 121 is 521.
        for (int i = 0; i < writes; ++i) contents.push_back(std::string(300 + 10 * i, static_cast<char>('!' + i)));
        all_done_cb_t cb(writes);
        for (int i = 0; i < writes; ++i) {
          file->write_async(100 + i, contents[i].size(), contents[i].data(), nullptr, &cb, file_t::NO_SYNC);
        }
        cb.wait();

        std::string expected(1024, '\0');
        // Replays the writes one by one in submission order, which is the outcome the file must
        // show however the threads ran.
        for (int i = 0; i < writes; ++i) expected.replace(100 + i, contents[i].size(), contents[i]);
        std::vector<char> back(1024);
        co_read(file.get(), 0, back.size(), back.data(), nullptr);
        EXPECT_EQ(expected, std::string(back.data(), back.size()));
      },
      1);
}

// Zeros written ahead over an unused range stay behind the writes into it that come after, in pieces or across
// their boundary, and touch nothing outside the range.
TEST(LinuxFileTest, ZerosFilledAheadComeBeforeTheWritesThatFollow) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/data";
  // These two blocks border the zeroed range on either side, so zeros that stray by even one byte
  // destroy a 'b' or an 'a'.
  const std::string before(4096, 'b'), after(4096, 'a');
  struct write_t {
    int64_t offset;
    std::string bytes;
  };
  // The first write lies well inside the range, the second has 100 bytes before the 2 MiB mark and
  // 200 after it, and the third ends exactly where the range ends.
  const std::vector<write_t> writes = {{MiB + 1000, std::string(5000, 'w')},
                                       {2 * MiB - 100, std::string(300, 'x')},
                                       {3 * MiB - 10, std::string(10, 'y')}};
  run_in_thread_pool(
      [&] {
        disk_io_service_t service(BUFFERED_IO_MODE, 8);
        std::unique_ptr<file_t> file = open_buffered(path, OPEN_READ | OPEN_WRITE | OPEN_CREATE, &service);
        ASSERT_NE(nullptr, file);
        file->set_file_size(4 * MiB);
        // The neighbours are written and finished before the fill is submitted, so the fill has
        // something to damage if it goes too far.
        co_write(file.get(), MiB - 4096, before.size(), before.data(), nullptr, file_t::NO_SYNC);
        co_write(file.get(), 3 * MiB, after.size(), after.data(), nullptr, file_t::NO_SYNC);

        // The second argument is a length: the zeros cover 1 MiB up to 3 MiB. No callback is given
        // and nothing waits here, so the writes below are submitted while the zeros may still be
        // on their way.
        file->fill_ahead(MiB, 2 * MiB);
        all_done_cb_t cb(static_cast<int>(writes.size()));
        for (const write_t &w : writes) {
          file->write_async(w.offset, w.bytes.size(), w.bytes.data(), nullptr, &cb, file_t::NO_SYNC);
        }
        cb.wait();
        EXPECT_EQ(4 * MiB, file->get_file_size());
      },
      1);
  // The file is closed: the zeros are all written by now.
  std::string expected(4 * MiB, '\0');
  expected.replace(MiB - 4096, before.size(), before);
  expected.replace(3 * MiB, after.size(), after);
  for (const write_t &w : writes) expected.replace(w.offset, w.bytes.size(), w.bytes);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 4 MiB strings on a failure.
  EXPECT_TRUE(read_whole(path) == expected);
}

// A small gathered write goes to the file at once on the stack's thread only when nothing submitted before it is
// unfinished over its bytes or the file's size: otherwise it lands after that, as a submitted write does.
TEST(LinuxFileTest, AGatheredWriteLandsAfterWhatWasSubmittedBeforeIt) {
  test_support::temp_dir_t dir;
  struct case_t {
    const char *what;
    // Submitted just before the gathered write over [MiB + 512, MiB + 4608).
    std::function<void(file_t *)> before;
    // Where an older write of 8 KB of 'o' is submitted before it, or -1.
    int64_t older_at;
  };
  const std::string older(8192, 'o');
  // The fourth row places the older write so that it ends at MiB + 1024, sharing only the 512
  // bytes from MiB + 512 with the gathered write. The third covers the gathered write whole, and
  // the last overlaps no bytes but leaves a resize pending.
  const case_t cases[] = {
      {"nothing", [](file_t *) {}, -1},
      {"zeros filled ahead over it", [](file_t *file) { file->fill_ahead(MiB, MiB); }, -1},
      {"an overlapping write", [](file_t *) {}, MiB},
      {"a write that ends just inside it", [](file_t *) {}, MiB + 1024 - 8192},
      {"a growth of the file", [](file_t *file) { file->set_file_size(4 * MiB); }, -1},
  };
  for (const case_t &c : cases) {
    const std::string path = dir.path() + "/data";
    std::string expected;
    run_in_thread_pool(
        [&] {
          disk_io_service_t service(BUFFERED_IO_MODE, 8);
          std::unique_ptr<file_t> file =
              open_buffered(path, OPEN_READ | OPEN_WRITE | OPEN_CREATE | OPEN_TRUNCATE, &service);
          ASSERT_NE(nullptr, file) << c.what;
          file->set_file_size(2 * MiB);
          const std::string g1(1000, 'g'), g2(3096, 'h');
          // Only writes report to this callback: one for the gathered write, and a second when the
          // row has an older write. The fill and the growth are not counted.
          all_done_cb_t cb(c.older_at >= 0 ? 2 : 1);
          c.before(file.get());
          if (c.older_at >= 0)
            file->write_async(c.older_at, older.size(), older.data(), nullptr, &cb, file_t::NO_SYNC);
          // The pieces point into g1 and g2, which must stay alive until the wait returns. Their
          // sizes, 1000 and 3096, add up to the 4096 passed as the total. The casts are there
          // because iovec has no const pointer, though a write only reads.
          std::vector<iovec> pieces = {{const_cast<char *>(g1.data()), g1.size()},
                                       {const_cast<char *>(g2.data()), g2.size()}};
          file->writev_async(MiB + 512, 4096, std::move(pieces), nullptr, &cb);
          cb.wait();
          expected.assign(2 * MiB, '\0');
          // The older write is applied first and the gathered one over it, so the shared bytes
          // must show 'g' and 'h' and never 'o'.
          if (c.older_at >= 0)
            expected.replace(c.older_at, older.size(), older);
          expected.replace(MiB + 512, g1.size(), g1);
          expected.replace(MiB + 512 + g1.size(), g2.size(), g2);
          std::vector<char> back(2 * MiB);
          // Reads just the first 2 MiB, which is enough for the row that grows the file to 4 MiB
          // as well.
          co_read(file.get(), 0, back.size(), back.data(), nullptr);
          EXPECT_TRUE(expected == std::string(back.data(), back.size())) << c.what;
        },
        1);
  }
}

TEST(LinuxFileTest, GrowWriteReadBackAndResizeFromCoroutines) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/data";
  constexpr int blocks = 64;
  constexpr size_t block_size = 4096;
  auto block_of = [](int i) {
    std::string block(block_size, static_cast<char>('A' + i % 26));
    // The number always has eight digits, so it replaces the first eight bytes without changing
    // the length. Blocks 1 and 27 are both filled with 'B', and only 10000001 against 10000027
    // tells them apart.
    block.replace(0, 8, std::to_string(10000000 + i));
    return block;
  };
  run_in_thread_pool(
      [&] {
        disk_io_service_t service(BUFFERED_IO_MODE, 4);
        {
          std::unique_ptr<file_t> file = open_buffered(path, OPEN_READ | OPEN_WRITE | OPEN_CREATE, &service);
          ASSERT_NE(nullptr, file);
          // The blocks need 64 * 4096 bytes, or 256 KiB, and the growth policy rounds that up to 2
          // MiB.
          file->set_file_size_at_least(blocks * block_size);
          EXPECT_EQ(2 * MiB, file->get_file_size());

          // Every thread writes its share of the blocks through an account of its own, then reads them back.
          const int threads = get_thread_count();
          pmap(threads, [&](int64_t t) {
            // Moves this coroutine to thread t for the rest of the scope. The account is declared
            // after it and so is destroyed first, while still on that thread.
            on_thread_t there(static_cast<threadnum_t>(t));
            file_account_t account(file.get(), 1 + static_cast<int32_t>(t), 2);
            // With n threads, thread t takes blocks t, t + n, t + 2n and so on, so no block is
            // written twice and none is left out.
            for (int i = static_cast<int>(t); i < blocks; i += threads) {
              std::string block = block_of(i);
              // Every eighth block is written with syncs around it, which mixes synced and
              // unsynced writes in the same file.
              co_write(file.get(), i * block_size, block_size, block.data(), &account,
                       i % 8 == 0 ? file_t::SYNC_BEFORE_AND_AFTER : file_t::NO_SYNC);
            }
            for (int i = static_cast<int>(t); i < blocks; i += threads) {
              std::vector<char> back(block_size);
              co_read(file.get(), i * block_size, block_size, back.data(), &account);
              EXPECT_EQ(block_of(i), std::string(back.data(), block_size)) << i;
            }
          });

          // A gathered write of three pieces lands as their concatenation and tells its caller once.
          std::string a(100, 'a'), b(3000, 'b'), c(996, 'c');
          std::vector<iovec> pieces = {{a.data(), a.size()}, {b.data(), b.size()}, {c.data(), c.size()}};
          counting_cb_t gathered;
          // Goes right behind the last block, at 64 * 4096, so it leaves the blocks checked later
          // alone. The callback was made by this coroutine, which then sleeps until the completion
          // wakes it.
          file->writev_async(blocks * block_size, 4096, std::move(pieces), nullptr, &gathered);
          coro_t::wait();
          EXPECT_EQ(1, gathered.completions);
          std::vector<char> back(4096);
          co_read(file.get(), blocks * block_size, 4096, back.data(), nullptr);
          EXPECT_EQ(a + b + c, std::string(back.data(), back.size()));

          // Shrink while reads of the part that stays are queued behind the resize.
          file->set_file_size(10 * block_size);
          std::vector<char> kept(block_size);
          // Block 9 is the last one to survive a cut to 10 blocks: it ends exactly at the new end
          // of file, 40960.
          co_read(file.get(), 9 * block_size, block_size, kept.data(), nullptr);
          EXPECT_EQ(block_of(9), std::string(kept.data(), block_size));
          EXPECT_EQ(static_cast<int64_t>(10 * block_size), file->get_file_size());
        }
        EXPECT_EQ(10 * block_size, std::filesystem::file_size(path));
      },
      3);
  // Read by path after the pool has ended, so this sees what reached the file rather than what the
  // stack reports.
  std::string contents = read_whole(path);
  ASSERT_EQ(10 * block_size, contents.size());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(block_of(i), contents.substr(i * block_size, block_size));
}

}  // namespace linux_file_test
}  // namespace
