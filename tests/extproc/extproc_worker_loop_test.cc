// The worker loop, driven byte by byte from the server's side: how each way of ending shows in the exit status and
// in what the worker wrote, and the refusal of command lines that are not worker mode.

#include "extproc/extproc_worker_loop.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "extproc/extproc_spawner.hpp"
#include "extproc/test_routines.hpp"
#include "io/socket_stream.hpp"
#include "support/child_process.hpp"
#include "support/little_endian.hpp"

namespace {
namespace extproc_worker_loop_test {

using test_support::le32;
using test_support::le64;

// The exit code comes from the child's wait status, so just the low eight bits of the worker's
// code survive. The written bytes hold replies and synchronisation words run together in the order
// they were sent.
struct loop_outcome_t {
  int exit_code;
  std::string written;
};

// Runs the loop with the test routines in a child over a socket pair, sends it the bytes, closes the server's end
// and collects what the worker wrote until it ended.
loop_outcome_t run_loop(const std::string &bytes) {
  int fds[2];
  EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  const pid_t pid = test_support::fork_flushed();
  if (pid == 0) {
    close(fds[0]);
    test_support::run_child_body([fd = fds[1]] {
      socket_stream_t stream(fd, nullptr);
      extproc_worker_loop(&stream, &stream, test_support::test_routines());
    });
  }
  // If the parent kept its copy of the worker's end open, the read loop below would never see the
  // end of the stream, even after the child had ended.
  close(fds[1]);
  // All bytes go out before any reply is read, so a case must stay small enough for the socket
  // buffers; with a large echo both sides could block in a write.
  EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(fds[0], bytes.data(), bytes.size()));
  // Closing just the sending half lets the worker reach the end of its input while its replies can
  // still be read here.
  shutdown(fds[0], SHUT_WR);
  std::string written;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0)
    written.append(buf, n);
  close(fds[0]);
  test_support::child_result_t result;
  test_support::record_status(test_support::wait_for_status(pid), &result);
  EXPECT_TRUE(result.exited);
  return {result.exit_code, written};
}

TEST(ExtprocWorkerLoop, EndsAsTheChannelSays) {
  const std::string exit_id = le32(0);
  // An echo request is the routine's number, a length and the body; the reply is the bare body,
  // "ab" without its length.
  const std::string echo = le32(test_support::echo_routine) + le32(2) + "ab";
  // After a job the worker checks an eight-byte word and answers with its own if it matches. The
  // reply precedes that check, so a wrong or short word still leaves "ab" written. A cut-off exit
  // code gives status 1, and -2 is 0xfffffffe, whose low byte 0xfe is 254.
  struct case_t {
    const char *name;
    std::string bytes;
    int exit_code;
    std::string written;
  } cases[] = {
      {"three bytes then the end", std::string("\x01\x00\x00", 3), 0, ""},
      {"nothing at all", "", 0, ""},
      {"exit with 7", exit_id + le32(7), 7, ""},
      {"exit with a short code", exit_id + std::string("\x07\x00", 2), 1, ""},
      {"a negative exit code is its low byte", exit_id + le32(static_cast<uint32_t>(-2)), 254, ""},
      {"a wrong synchronisation word", echo + le64(extproc_server_sync_word ^ 1), 0, "ab"},
      {"a short synchronisation word", echo + le64(extproc_server_sync_word).substr(0, 7), 0, "ab"},
      {"a routine that returns false", le32(test_support::false_routine) + le64(extproc_server_sync_word), 0, ""},
      {"an index outside the table", le32(99) + le64(extproc_server_sync_word), 0, ""},
      {"two jobs, then exit with 5",
       echo + le64(extproc_server_sync_word) + echo + le64(extproc_server_sync_word) + exit_id + le32(5), 5,
       "ab" + le64(extproc_worker_sync_word) + "ab" + le64(extproc_worker_sync_word)},
      {"a job, then the end after the answer", echo + le64(extproc_server_sync_word), 0,
       "ab" + le64(extproc_worker_sync_word)},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    const loop_outcome_t outcome = run_loop(c.bytes);
    EXPECT_EQ(c.exit_code, outcome.exit_code);
    EXPECT_EQ(c.written, outcome.written);
  }
}

// The first three words of "four" are valid, so its count alone refuses it; "start-workers" has
// the right count but one letter too many, which a prefix comparison would let through.
TEST(ExtprocWorkerMode, OnlyExactlyThreeWordsStartAWorker) {
  char program[] = "quillmoor", word[] = "start-worker", fd[] = "3", extra[] = "x";
  char *alone[] = {program, word, nullptr};
  char *four[] = {program, word, fd, extra, nullptr};
  char other[] = "start-workers";
  char *misspelt[] = {program, other, fd, nullptr};
  EXPECT_FALSE(extproc_worker_mode_entry(2, alone, test_support::test_routines()));
  EXPECT_FALSE(extproc_worker_mode_entry(4, four, test_support::test_routines()));
  EXPECT_FALSE(extproc_worker_mode_entry(3, misspelt, test_support::test_routines()));
}

TEST(ExtprocWorkerMode, ADescriptorThatIsNoChannelIsFatal) {
  // "abc" is no number, -1 is negative and 12345678901 is beyond a 32-bit int; 999 is well formed,
  // and the test counts on no such descriptor being open.
  for (const char *text : {"abc", "-1", "12345678901", "999"}) {
    SCOPED_TRACE(text);
    const test_support::child_result_t result = test_support::run_in_child([text] {
      char program[] = "quillmoor", word[] = "start-worker";
      std::string fd = text;
      char *argv[] = {program, word, fd.data(), nullptr};
      extproc_worker_mode_entry(3, argv, test_support::test_routines());
    });
    EXPECT_TRUE(result.crashed());
    EXPECT_NE(std::string::npos, result.err.find("opening '" + std::string(text) + "'")) << result.err;
  }
}

}  // namespace extproc_worker_loop_test
}  // namespace
