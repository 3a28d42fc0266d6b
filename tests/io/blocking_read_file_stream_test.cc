// Reading files as archive streams: a message read back from a file, a missing file, the failed calls named in the
// log, and the crashes for opening twice and reading before opening.

#include "io/blocking_read_file_stream.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <string>

#include "base/archive/stl_types.hpp"
#include "base/archive/string_stream.hpp"
#include "support/child_process.hpp"
#include "support/expect_stop.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace blocking_read_file_stream_test {

// Exercises a file-backed read stream from opening to end of file. Messages are serialized into
// memory, written to a temporary file and deserialized through the stream, which must be
// initialised once before reading. Failures are observed in three ways: return values with an
// error code, log text captured from a child process, and guarantee messages from calls that stop
// the process.
constexpr cluster_version_t W = cluster_version_t::CLUSTER;

void write_file(const std::string &path, const std::string &contents) {
  FILE *f = fopen(path.c_str(), "wb");
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(contents.size(), fwrite(contents.data(), 1, contents.size(), f));
  // Closing flushes the buffered bytes, so the stream that opens the path next sees the whole
  // file.
  fclose(f);
}

TEST(BlockingReadFileStream, ReadsAMessageBackAndEndsWithZero) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/message";
  write_message_t wm;
  serialize<W>(&wm, std::string(100000, 'f'));
  serialize<W>(&wm, static_cast<int32_t>(-5));
  string_stream_t bytes;
  ASSERT_EQ(0, send_write_message(&bytes, &wm));
  write_file(path, bytes.str());

  blocking_read_file_stream_t in;
  // Starting from -1 shows that a successful init writes 0 itself.
  int err = -1;
  ASSERT_TRUE(in.init(path.c_str(), &err));
  EXPECT_EQ(0, err);
  std::string s;
  int32_t n = 0;
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<W>(&in, &s));
  // Values carry no names in the stream, so they must be read in the order they were written.
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<W>(&in, &n));
  EXPECT_EQ(std::string(100000, 'f'), s);
  EXPECT_EQ(-5, n);
  char c;
  // At the end of the file a raw read returns 0, which deserialize turns into SOCK_EOF.
  EXPECT_EQ(0, in.read(&c, 1));
  EXPECT_EQ(archive_result_t::SOCK_EOF, deserialize<W>(&in, &n));
}

TEST(BlockingReadFileStream, AMissingFileIsAnIoError) {
  test_support::temp_dir_t dir;
  blocking_read_file_stream_t in;
  int err = 0;
  EXPECT_FALSE(in.init((dir.path() + "/absent").c_str(), &err));
  // The caller gets EIO whatever the cause; the system's own reason, here a missing file, goes to
  // the log.
  EXPECT_EQ(EIO, err);
  // A failed init leaves the stream unopened, so the same object may try again.
  EXPECT_FALSE(in.init((dir.path() + "/absent").c_str()));
  // A directory opens but does not read.
  ASSERT_TRUE(in.init(dir.path().c_str(), &err));
  char c;
  // Cleared so that the EIO below must come from this read.
  errno = 0;
  EXPECT_EQ(-1, in.read(&c, 1));
  EXPECT_EQ(EIO, errno);
}

TEST(BlockingReadFileStream, AFailedCallIsLoggedUnderItsOwnName) {
  test_support::temp_dir_t dir;
  const struct {
    std::function<void()> body;
    const char *logged;
  } cases[] = {
      {[&] {
         blocking_read_file_stream_t in;
         in.init((dir.path() + "/absent").c_str());
       },
       "warn: open failed: No such file or directory\n"},
      {[&] {
         blocking_read_file_stream_t in;
         in.init(dir.path().c_str());
         char c;
         in.read(&c, 1);
       },
       "error: read failed: Is a directory\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.logged);
    // Running the body in a child lets its log output be collected in r.err.
    const test_support::child_result_t r = test_support::run_in_child(c.body);
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.logged)) << r.err;
  }
}

TEST(BlockingReadFileStream, MisuseCrashes) {
  const struct {
    std::function<void()> body;
    const char *message;
  } cases[] = {
      {[] {
         blocking_read_file_stream_t in;
         // The first init must succeed, or the second would not meet an open descriptor.
         in.init("/dev/null");
         in.init("/dev/null");
       },
       "Guarantee failed: [fd_.get() == INVALID_FD]"},
      {[] {
         blocking_read_file_stream_t in;
         char c;
         in.read(&c, 1);
       },
       "Guarantee failed: [fd_.get() != INVALID_FD]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_TRUE(test_support::stops_with(c.body, c.message));
  }
}

}  // namespace blocking_read_file_stream_test
}  // namespace
