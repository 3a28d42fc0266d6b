// Tests of the descriptor owner and of the scatter from source buffers into destination buffers.

#include "base/os/io_utils.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace io_utils_test {

// Checks an owner of file descriptors against real pipes, and a copy that fills destination
// buffers in order from a list of source buffers. The owner's tests ask the kernel whether a
// descriptor number is still open, so they see real closes rather than the owner's own account.
// The copy's tests build both buffer lists over strings, and cases that must stop the process
// state the message expected from it.
bool fd_is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

class ScopedFdTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, pipe(fds_)); }
  // A test may leave either end closed by its owner, so only the ends still open are closed here.
  void TearDown() override {
    for (int fd : fds_) {
      if (fd_is_open(fd)) close(fd);
    }
  }
  int fds_[2];
};

TEST_F(ScopedFdTest, ResetAndDestructionCloseTheHeldDescriptor) {
  {
    scoped_fd_t owner(fds_[0]);
    EXPECT_EQ(fds_[0], owner.get());
    // Taking the second descriptor closes the first at once; the second stays open until the owner
    // goes out of scope.
    owner.reset(fds_[1]);
    EXPECT_FALSE(fd_is_open(fds_[0]));
    EXPECT_TRUE(fd_is_open(fds_[1]));
    EXPECT_EQ(fds_[1], owner.get());
  }
  EXPECT_FALSE(fd_is_open(fds_[1]));
}

TEST_F(ScopedFdTest, ReleaseGivesTheDescriptorUpWithoutClosingIt) {
  scoped_fd_t owner(fds_[0]);
  EXPECT_EQ(fds_[0], owner.release());
  EXPECT_EQ(-1, owner.get());
  // After the release the owner holds -1, so this reset has nothing to close and the pipe end
  // stays open for TearDown.
  owner.reset();
  EXPECT_TRUE(fd_is_open(fds_[0]));
}

TEST(ScopedFdCrashTest, EmptyOwnerClosesNothingAndAFailingCloseIsABrokenInvariant) {
  // close(-1) would fail, so an empty owner that tried it would crash here.
  test_support::child_result_t empty = test_support::run_in_child([] {
    scoped_fd_t owner;
    owner.reset();
  });
  EXPECT_TRUE(empty.exited) << empty.out << empty.err;
  EXPECT_EQ(0, empty.exit_code);

  EXPECT_TRUE(test_support::stops_with(
      [] {
        int fds[2];
        if (pipe(fds) != 0)
          return;
        close(fds[0]);
        close(fds[1]);
        // The number is already closed, so the owner's destructor gets errno 9 from close and must
        // stop the process.
        scoped_fd_t owner(fds[0]);
      },
      "Guarantee failed: [res == 0]  (errno 9 - Bad file descriptor) close failed"));
}

struct fill_case_t {
  const char *name;
  std::vector<std::string> sources;
  size_t offset;
  std::vector<std::string> expected;  // one per destination; its length is the destination's size
};

class FillBufsTest : public ::testing::TestWithParam<fill_case_t> {};

// The iovecs point into the strings, so the strings must outlive them and keep their sizes. An
// empty string gives a null base with length 0.
std::vector<iovec> source_iovecs(std::vector<std::string> *sources) {
  std::vector<iovec> iovecs;
  for (std::string &s : *sources) {
    iovecs.push_back({s.empty() ? nullptr : &s[0], s.size()});
  }
  return iovecs;
}

TEST_P(FillBufsTest, FillsEveryDestination) {
  fill_case_t c = GetParam();
  std::vector<iovec> sources = source_iovecs(&c.sources);
  std::vector<std::string> dests;
  for (const std::string &e : c.expected) {
    // Filled with dots, which no expected text contains, so a byte left unwritten shows up in the
    // comparison.
    dests.push_back(std::string(e.size(), '.'));
  }
  std::vector<iovec> dest_iovecs = source_iovecs(&dests);
  fill_bufs_from_source_bufs(dest_iovecs.data(), dest_iovecs.size(), sources.data(), sources.size(), c.offset);
  EXPECT_EQ(c.expected, dests);
}

// The offset counts bytes over all sources: in OffsetSkipsSeveralSources, 5 passes "ab", "cd" and
// "e", leaving "fg". Empty buffers on either side take no bytes and do not end the copy.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillBufsTest,
    ::testing::Values(fill_case_t{"OffsetIntoFirstSource", {"abc", "defgh"}, 2, {"cdef"}},
                      fill_case_t{"DestinationsAcrossSources", {"abc", "defgh"}, 0, {"ab", "cde", "fgh"}},
                      fill_case_t{"OffsetAtSourceBoundary", {"abc", "defgh"}, 3, {"d", "efg"}},
                      fill_case_t{"OffsetSkipsSeveralSources", {"ab", "cd", "efg"}, 5, {"fg"}},
                      fill_case_t{"EmptySourcesAndDestinations", {"", "ab", "", "cd"}, 1, {"", "bc", "", "d"}},
                      fill_case_t{"NoDestinations", {"abc"}, 1, {}}),
    [](const ::testing::TestParamInfo<fill_case_t> &info) { return std::string(info.param.name); });

struct fill_crash_case_t {
  const char *name;
  std::vector<std::string> sources;
  size_t offset;
  size_t dest_size;
};

class FillBufsCrashTest : public ::testing::TestWithParam<fill_crash_case_t> {};

TEST_P(FillBufsCrashTest, RunningOutOfSourcesIsABrokenInvariant) {
  fill_crash_case_t c = GetParam();
  EXPECT_TRUE(test_support::stops_with(
      [&] {
        std::vector<iovec> sources = source_iovecs(&c.sources);
        std::string dest(c.dest_size, '.');
        iovec dest_iovec = {&dest[0], dest.size()};
        fill_bufs_from_source_bufs(&dest_iovec, 1, sources.data(), sources.size(), c.offset);
      },
      "Guarantee failed: [source_buf < source_size] "));
}

// Each case asks for more bytes than remain. Offset 5 uses up all of "abc" and "de", so even one
// byte is too many; offset 2 leaves the three bytes "cde" for a destination of four.
INSTANTIATE_TEST_SUITE_P(Cases, FillBufsCrashTest,
                         ::testing::Values(fill_crash_case_t{"OffsetPastTheEnd", {"abc", "de"}, 5, 1},
                                           fill_crash_case_t{"NoSources", {}, 0, 1},
                                           fill_crash_case_t{"DestinationLongerThanTheRest", {"abc", "de"}, 2, 4}),
                         [](const ::testing::TestParamInfo<fill_crash_case_t> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace io_utils_test
}  // namespace
