// Back-traces of errors raised at nested terms of a walked query: the path from the root to the failing term, with
// dummy frames left out at the failing end, and ids that name no frame; the frames of long arrays of bare literals,
// kept as runs, give every term the id and path it would have with a frame each.

#include "query/qmo_backtrace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "query/datum_test_util.hpp"
#include "query/term_test_util.hpp"
#include "query/term_walker.hpp"

namespace {
namespace qmo_backtrace_test {

using test_support::to_json;

// One step down a term: an argument by position or an optional argument by name.
typedef std::variant<size_t, std::string> step_t;

ql::raw_term_t descend(ql::raw_term_t term, const std::vector<step_t> &path) {
  for (const step_t &step : path) {
    if (const size_t *index = std::get_if<size_t>(&step)) {
      term = term.arg(*index);
    } else {
      term = *term.optarg(std::get<std::string>(step));
    }
  }
  return term;
}

TEST(BacktraceFrames, PathsOfNestedFailures) {
  // r.table("t").get_all(1, 2, r.expr([5, 6]).nth(0), {index: r.branch(true, r.error("x"), 3), default: [7,8,9]})
  test_support::walked_term_t query(
      "[78,[[15,[\"t\"]],1,[45,[[2,[5,6]],0]]],"
      "{\"index\":[65,[true,[12,[\"x\"]],3]],\"default\":[2,[7,8,[24,[1,2]]]]}]");
  const struct {
    std::vector<step_t> path;
    uint32_t dummy_frames;
    const char *backtrace;
  } cases[] = {
      {{}, 0, "[]"},
      {{}, 1, "[]"},
      {{size_t(0)}, 0, "[0]"},
      {{size_t(0), size_t(0)}, 0, "[0,0]"},
      {{size_t(2), size_t(0), size_t(1)}, 0, "[2,0,1]"},
      {{size_t(2), size_t(0), size_t(1)}, 2, "[2]"},
      {{std::string("index"), size_t(1)}, 0, "[\"index\",1]"},
      {{std::string("index"), size_t(1), size_t(0)}, 0, "[\"index\",1,0]"},
      {{std::string("default"), size_t(2)}, 0, "[\"default\",2]"},
      {{std::string("default"), size_t(2)}, 1, "[\"default\"]"},
      {{std::string("default"), size_t(2), size_t(1)}, 1, "[\"default\",2]"},
      {{std::string("default"), size_t(2)}, 7, "[]"},
  };
  for (const auto &c : cases) {
    const ql::raw_term_t term = descend(query.root(), c.path);
    const ql::exc_t error(ql::base_exc_t::QUERY_LOGIC, "m", term.bt(), c.dummy_frames);
    EXPECT_EQ(c.backtrace, to_json(query.frames.datum_backtrace(error))) << c.backtrace;
  }
}

// `count` zeros, separated by commas; with `explicit_last`, the last one as a DATUM term, which keeps the walk from
// taking the array as a run of bare literals.
std::string zeros(size_t count, bool explicit_last) {
  std::string text;
  for (size_t i = 0; i + 1 < count; ++i) text += "0,";
  return text + (explicit_last ? "[1,0]" : "0");
}

TEST(BacktraceFrames, RunsOfBareLiteralsGiveTheIdsAndPathsOfOneFrameEach) {
  const size_t n = ql::literal_args_min_size + 44;
  auto query_text = [&](bool explicit_last) {
    const std::string array = "[2,[" + zeros(n, explicit_last) + "]]";
    return "[2,[" + array + ",[2,[[12,[\"x\"]]," + array + "]],[12,[\"y\"]]]]";
  };
  test_support::walked_term_t runs(query_text(false));
  test_support::walked_term_t single(query_text(true));
  EXPECT_NE(std::string::npos, runs.text().find(",0]," + std::to_string(1 + 1) + ",1]")) << "no run in the walk";
  EXPECT_EQ(single.frames.size(), runs.frames.size());
  const std::vector<std::vector<step_t>> paths = {
      {}, {size_t(0)}, {size_t(0), size_t(0)}, {size_t(0), size_t(7)}, {size_t(0), n - 2}, {size_t(1)},
      {size_t(1), size_t(0)}, {size_t(1), size_t(0), size_t(0)}, {size_t(1), size_t(1)}, {size_t(1), size_t(1), size_t(5)},
      {size_t(2)}, {size_t(2), size_t(0)},
  };
  for (const std::vector<step_t> &path : paths) {
    const ql::raw_term_t expected = descend(single.root(), path);
    const ql::raw_term_t actual = descend(runs.root(), path);
    EXPECT_EQ(expected.bt().get(), actual.bt().get()) << path.size();
    EXPECT_EQ(expected.type(), actual.type()) << path.size();
    EXPECT_EQ(to_json(single.frames.backtrace_datum(expected.bt(), 0)),
              to_json(runs.frames.backtrace_datum(actual.bt(), 0)));
    EXPECT_EQ(to_json(single.frames.backtrace_datum(expected.bt(), 1)),
              to_json(runs.frames.backtrace_datum(actual.bt(), 1)));
  }
}

TEST(BacktraceFrames, AnIdOutsideTheTableIsAnInternalError) {
  ql::backtrace_frames_t frames;
  EXPECT_EQ("[]", to_json(frames.backtrace_datum(ql::backtrace_id_t(0), 0)));
  const ql::backtrace_id_t child = frames.new_frame(ql::backtrace_id_t(0), uint32_t{3});
  EXPECT_EQ("[3]", to_json(frames.backtrace_datum(child, 0)));
  for (uint32_t id : {2u, 1000u}) {
    try {
      frames.backtrace_datum(ql::backtrace_id_t(id), 0);
      ADD_FAILURE() << "no error for " << id;
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::INTERNAL, e.get_type());
      EXPECT_EQ(0u, std::string(e.what()).find("SANITY CHECK FAILED: [bt.get() < frames.size()] at `"))
          << e.what();
    }
  }
}

}  // namespace qmo_backtrace_test
}  // namespace
