// Query errors: the classes and their texts, the sanity check, the error type for a value, and the wire form.

#include "datum/error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/archive/buffer_stream.hpp"
#include "base/archive/vector_stream.hpp"
#include "datum/datum.hpp"
#include "datum/error_serialization.hpp"
#include "support/captured_log.hpp"

namespace ql {
namespace {
namespace error_test {

// Puts query errors through construction, rethrowing, failed sanity checks and serialization, and
// compares type, text and position after each step. An exc_t adds a backtrace id and a count of
// dummy frames to the type and message that a datum_exc_t holds. The wire test flattens write
// messages into strings with bytes_of, so that whole encodings can be compared byte by byte. One
// log test runs in a child process, because the limit of one logged stack a minute is state shared
// by the whole process.
std::string bytes_of(const write_message_t &wm) {
  vector_stream_t stream;
  EXPECT_EQ(0, send_write_message(&stream, &wm));
  return std::string(stream.vector().begin(), stream.vector().end());
}

TEST(QueryErrorTest, ClassesCarryTypeMessageAndPosition) {
  exc_t e(base_exc_t::NON_EXISTENCE, "missing", backtrace_id_t(7), 1);
  EXPECT_EQ("missing", std::string(e.what()));
  // A datum_exc_t has no position, so the id is supplied here; the frame count is left out and
  // must come out as 0.
  exc_t rebuilt(datum_exc_t(base_exc_t::RESOURCE_LIMIT, "too big"), backtrace_id_t(3));
  EXPECT_EQ(base_exc_t::RESOURCE_LIMIT, rebuilt.get_type());
  EXPECT_EQ("too big", std::string(rebuilt.what()));
  EXPECT_EQ(3u, rebuilt.backtrace().get());
  EXPECT_EQ(0u, rebuilt.dummy_frames());
  try {
    // Rethrowing swaps the type alone: message, id 7 and frame count 1 have to survive in the new
    // exception.
    e.rethrow_with_type(base_exc_t::OP_FAILED);
  } catch (const exc_t &again) {
    EXPECT_EQ(base_exc_t::OP_FAILED, again.get_type());
    EXPECT_EQ("missing", std::string(again.what()));
    EXPECT_EQ(7u, again.backtrace().get());
    EXPECT_EQ(1u, again.dummy_frames());
  }
  try {
    datum_exc_t(base_exc_t::QUERY_LOGIC, "d").rethrow_with_type(base_exc_t::USER);
  } catch (const datum_exc_t &again) {
    EXPECT_EQ(base_exc_t::USER, again.get_type());
    EXPECT_EQ("d", std::string(again.what()));
  }
}

// The answer names the failed check and its place; the server's stack is logged, never sent.
TEST(QueryErrorTest, SanityCheckIsAnInternalQueryError) {
  struct case_t {
    const char *test;
    const char *message;
    const char *answer;
  };
  const case_t cases[] = {
      {"x", "", "SANITY CHECK FAILED: [x] at `f.cc:12` (server is buggy)."},
      {"x", "why", "SANITY CHECK FAILED: [x] why at `f.cc:12` (server is buggy)."},
  };
  test_support::captured_log_t log;
  for (const case_t &c : cases) {
    try {
      sanity_check_failed("f.cc", 12, c.test, c.message);
    } catch (const exc_t &e) {
      EXPECT_EQ(base_exc_t::INTERNAL, e.get_type());
      EXPECT_EQ(0u, e.backtrace().get());
      EXPECT_EQ(0u, e.dummy_frames());
      EXPECT_EQ(c.answer, std::string(e.what()));
    }
  }
  // An earlier failure in this process may have taken the minute's line already.
  EXPECT_GE(1u, log.lines.size());
  try {
    r_sanity_check(1 + 1 == 3);
    ADD_FAILURE() << "no error";
  } catch (const exc_t &e) {
    const std::string text = e.what();
    // The macro puts the source text of the condition between the brackets. The path before the
    // file name depends on the build, so the text is checked in two pieces around it.
    EXPECT_EQ(0u, text.find("SANITY CHECK FAILED: [1 + 1 == 3] at `")) << text;
    EXPECT_NE(std::string::npos, text.find("error_test.cc:")) << text;
    EXPECT_EQ(std::string::npos, text.find("Backtrace")) << text;
  }
}

// A client's malformed query can fail a check again and again: the stack is logged for the first failure, and the
// failures after it within the minute log nothing.
TEST(QueryErrorTest, SanityCheckLogsTheStackAtMostOnceAMinute) {
  // Run in a process of its own, so that no earlier failure has taken the minute's line.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // The "threadsafe" style starts the test binary anew for the child, while the "fast" style forks
  // and would inherit a minute already used up by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test_support::captured_log_t log;
        for (int i = 0; i < 3; ++i) {
          try {
            sanity_check_failed("f.cc", 12, "x");
          } catch (const exc_t &) {
          }
        }
        const std::string head = "SANITY CHECK FAILED: [x] at `f.cc:12` (server is buggy).  Backtrace:\n";
        for (const auto &line : log.lines) {
          // A match at position 0 makes rfind a prefix test, and the larger size shows that some
          // stack text follows the heading.
          const bool with_stack =
              line.first == log_level_error && line.second.rfind(head, 0) == 0 && line.second.size() > head.size();
          // EXPECT_EXIT matches its pattern against the child's stderr, so the findings are
          // printed there.
          fprintf(stderr, "logged %s\n", with_stack ? "the stack" : line.second.c_str());
        }
        fprintf(stderr, "%zu lines\n", log.lines.size());
        exit(0);
      },
      testing::ExitedWithCode(0), "^logged the stack\n1 lines\n$");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(QueryErrorTest, ErrorTypeForAValue) {
  EXPECT_EQ(base_exc_t::NON_EXISTENCE, exc_type_for_datum(datum_t::null()));
  EXPECT_EQ(base_exc_t::QUERY_LOGIC, exc_type_for_datum(datum_t(1.0)));
  // A default-made datum_t holds no value at all, which differs from the null value above and is
  // an error. The cast below picks the pointer overload.
  EXPECT_THROW(exc_type_for_datum(datum_t()), exc_t);
  EXPECT_THROW(exc_type_for_datum(static_cast<const datum_t *>(nullptr)), exc_t);
}

TEST(QueryErrorTest, WireForm) {
  write_message_t wm;
  serialize_exc(&wm, exc_t(base_exc_t::PERMISSION_ERROR, "no", backtrace_id_t(0x01020304), 1));
  const std::string bytes = bytes_of(wm);
  // Type 0x09, length 2, "no", then id and frame count as four little-endian bytes each: 1 + 1 + 2
  // + 4 + 4 = 12. The explicit length keeps the zero bytes, which would otherwise end the literal.
  EXPECT_EQ(std::string("\x09\x02no\x04\x03\x02\x01\x01\x00\x00\x00", 12), bytes);

  buffer_read_stream_t s(bytes.data(), bytes.size());
  exc_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize_exc(&s, &back));
  EXPECT_EQ(base_exc_t::PERMISSION_ERROR, back.get_type());
  EXPECT_EQ("no", std::string(back.what()));
  EXPECT_EQ(0x01020304u, back.backtrace().get());
  EXPECT_EQ(1u, back.dummy_frames());

  struct case_t {
    std::string bytes;
    archive_result_t result;
  };
  // In order: no type byte; a type past the valid range; an empty message with no id after it; two
  // of the id's four bytes; a message of announced length 5 with two bytes present. That last
  // literal is split because "\x05ab" would be read as one long hex escape.
  const case_t cases[] = {
      {"", archive_result_t::SOCK_EOF},
      {"\x0a", archive_result_t::RANGE_ERROR},
      {std::string("\x09\x00", 2), archive_result_t::SOCK_EOF},
      {std::string("\x09\x00\x01\x00", 4), archive_result_t::SOCK_EOF},
      {std::string("\x02\x05"
                   "ab",
                   4),
       archive_result_t::SOCK_EOF},
  };
  for (const case_t &c : cases) {
    buffer_read_stream_t cs(c.bytes.data(), c.bytes.size());
    exc_t e;
    EXPECT_EQ(c.result, deserialize_exc(&cs, &e));
  }
  // Cut-short 4-byte fields read as 0.
  std::string cut("\x09\x00\x01\x00", 4);
  buffer_read_stream_t cs(cut.data(), cut.size());
  exc_t e;
  deserialize_exc(&cs, &e);
  EXPECT_EQ(0u, e.backtrace().get());
  EXPECT_EQ(0u, e.dummy_frames());

  write_message_t dwm;
  serialize_datum_exc(&dwm, datum_exc_t(base_exc_t::QUERY_LOGIC, "x"));
  // Without a position the form ends after the message: type 0, length 1, "x".
  EXPECT_EQ(std::string("\x00\x01x", 3), bytes_of(dwm));
}

}  // namespace error_test
}  // namespace
}  // namespace ql
