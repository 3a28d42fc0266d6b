// Back-traces name the functions on the stack, with source lines when debug information is there.

#include "runtime/backtrace.hpp"

#include <time.h>

#include <gtest/gtest.h>

namespace {
namespace backtrace_test {

__attribute__((noinline)) std::string distinctive_frame_for_backtrace(bool use_lines) {
  std::string text = format_backtrace(use_lines);
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
  return text;
}

TEST(Backtrace, StartsWithTheTimeAndNumbersEveryFrame) {
  const std::string text = distinctive_frame_for_backtrace(true);
  const time_t now = time(nullptr);
  // The ctime text of the capture (its year at least), then a blank line, then "1: ".
  EXPECT_NE(std::string::npos, text.find(std::to_string(1900 + localtime(&now)->tm_year) + "\n\n1: ")) << text;
  EXPECT_NE(std::string::npos, text.find("\n2: ")) << text;
  EXPECT_NE(std::string::npos, text.find("distinctive_frame_for_backtrace")) << text;
}

TEST(Backtrace, LinesAddSourceFilesAddrsDoNot) {
  const std::string with_lines = distinctive_frame_for_backtrace(true);
  const std::string without = distinctive_frame_for_backtrace(false);
#ifndef QM_NO_DEBUG_INFO
  EXPECT_NE(std::string::npos, with_lines.find(" at ")) << with_lines;
  EXPECT_NE(std::string::npos, with_lines.find("backtrace_test.cc:")) << with_lines;
#endif
  EXPECT_EQ(std::string::npos, without.find(" at ")) << without;
  EXPECT_NE(std::string::npos, without.find("distinctive_frame_for_backtrace")) << without;
}

TEST(Backtrace, FormatterCachesItsText) {
  lazy_backtrace_formatter_t formatter;
  const std::string &first = formatter.lines();
  EXPECT_EQ(&first, &formatter.lines());
  EXPECT_EQ(first, formatter.lines());
}

TEST(Backtrace, DemanglesNames) {
  EXPECT_EQ("foo(int)", demangle_cpp_name("_Z3fooi"));
  EXPECT_EQ("not_mangled", demangle_cpp_name("not_mangled"));
}

TEST(Backtrace, Time2strIsCtime) {
  EXPECT_EQ(24u + 1u, time2str(0).size());
  EXPECT_EQ('\n', time2str(0).back());
}

}  // namespace backtrace_test
}  // namespace
