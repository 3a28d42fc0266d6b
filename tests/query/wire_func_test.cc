// Wire functions: written in the current form and read back in the forms of every cluster version, their bodies
// compiled again; the byte layout and the refusals of broken input.

#include "query/wire_func.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/string_stream.hpp"
#include "query/eval_test_util.hpp"
#include "query/js_func.hpp"
#include "query/ql2.pb.h"
#include "support/captured_log.hpp"

namespace {
namespace wire_func_test {

using ql::wire_func_t;

std::string bytes_of(const wire_func_t &wf) {
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, wf);
  string_stream_t stream;
  EXPECT_EQ(0, send_write_message(&stream, &wm));
  return stream.str();
}

archive_result_t read_back(const std::string &bytes, wire_func_t *out,
                           cluster_version_t version = cluster_version_t::CLUSTER) {
  string_read_stream_t stream(std::string(bytes), 0);
  return ql::deserialize_wire_func(version, &stream, out);
}

// The function that an outer function returns when called with `outer_arg`; its terms are the query's, which is
// kept.
struct inner_func_t {
  inner_func_t(const std::string &outer_func, const std::string &outer_arg) : query(outer_func) {
    EXPECT_TRUE(query.root.has()) << query.error.message;
    const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
    ql::eval_scope_t scope(env.get(), ql::var_scope_t());
    func = query.root->eval(&scope)->as_func()->call(env.get(), test_support::parse_json(outer_arg))->as_func();
  }
  test_support::compiled_query_t query;
  counted_t<const ql::func_t> func;
};

TEST(WireFunc, QuqlFunctionsRoundTrip) {
  // function(1) { return function(2, 3) { return [var1, var3]; }; } called with "x": captures var 1.
  const inner_func_t inner("[69,[[2,[1]],[69,[[2,[2,3]],[2,[[10,[1]],[10,[3]]]]]]]]", "\"x\"");
  const counted_t<const ql::func_t> &func = inner.func;
  const std::string bytes = bytes_of(wire_func_t(func));
  wire_func_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(bytes, &back));
  const auto &quql = dynamic_cast<const ql::quql_func_t &>(*back.get_func());
  EXPECT_EQ((std::vector<ql::var_id_t>{2, 3}), quql.get_arg_names());
  // The outer function's argument is the implicit variable, which the inner one does not use.
  EXPECT_EQ("[implicit: (not stored), 1: \"x\"]", quql.get_captured_scope().print());
  EXPECT_EQ(quql.get_body()->backtrace().get(), back.get_bt().get());
  EXPECT_EQ(func->backtrace().get(), back.get_bt().get());
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  EXPECT_EQ(
      "[\"x\",2]",
      test_support::to_json(
          back.get_func()->call(env.get(), test_support::parse_json("1"), test_support::parse_json("2"))->as_datum()));
  // Written again, the same bytes.
  EXPECT_EQ(bytes, bytes_of(back));
}

// A handle fitted for another thread holds the bytes of its wire form in place of the query's compiled function:
// it writes the same bytes, and each handle compiles its own function from them when first asked, which answers as
// the query's did.
TEST(WireFunc, AHandleForAnotherThreadCompilesItsBytesWhenAsked) {
  const inner_func_t inner("[69,[[2,[1]],[69,[[2,[2,3]],[2,[[10,[1]],[10,[3]]]]]]]]", "\"x\"");
  const wire_func_t compiled(inner.func);
  wire_func_t moved = compiled;
  moved.prepare_for_another_thread();
  moved.prepare_for_another_thread();
  EXPECT_TRUE(moved.has());
  EXPECT_EQ(bytes_of(compiled), bytes_of(moved));
  const wire_func_t copy = moved;
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  for (const wire_func_t *handle : std::vector<const wire_func_t *>{&moved, &copy}) {
    EXPECT_NE(inner.func.get(), handle->get_func().get());
    EXPECT_EQ(inner.func->backtrace().get(), handle->get_bt().get());
    EXPECT_EQ("[\"x\",2]",
              test_support::to_json(handle->get_func()
                                        ->call(env.get(), test_support::parse_json("1"), test_support::parse_json("2"))
                                        ->as_datum()));
  }
  EXPECT_NE(moved.get_func().get(), copy.get_func().get());
  EXPECT_EQ(bytes_of(compiled), bytes_of(copy));
}

TEST(WireFunc, LayoutOfAQuqlFunction) {
  const test_support::walked_term_t body_term("[10,[-3]]", false);
  const wire_func_t wf(body_term.root(), {-3});
  const std::string bytes = bytes_of(wf);
  const std::string body = "[10,[[1,-3,0]],0]";
  std::string expected;
  expected += '\0';                        // kind
  expected += std::string("\0", 1);        // no variables
  expected += std::string("\0\0\0\0", 4);  // implicit depth 0
  expected += '\1';                        // one parameter
  expected += std::string("\xfd\xff\xff\xff\xff\xff\xff\xff", 8);
  const uint32_t length = body.size() + 1;
  expected += std::string(reinterpret_cast<const char *>(&length), 4) + body + std::string("\0", 1);
  expected += std::string("\0\0\0\0", 4);  // the body's position
  EXPECT_EQ(expected, bytes);
}

TEST(WireFunc, JavascriptFunctionsRoundTrip) {
  const wire_func_t wf(
      make_counted<const ql::js_func_t>("(function (x) { return x; })", 0x123456789aULL, ql::backtrace_id_t(7)));
  const std::string bytes = bytes_of(wf);
  EXPECT_EQ('\1', bytes[0]);
  wire_func_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(bytes, &back));
  const auto &js = dynamic_cast<const ql::js_func_t &>(*back.get_func());
  EXPECT_EQ("(function (x) { return x; })", js.get_source());
  EXPECT_EQ(0x123456789aULL, js.get_timeout_ms());
  EXPECT_EQ(7u, back.get_bt().get());
  EXPECT_EQ(bytes, bytes_of(back));

  // Versions up to 2.0 wrote a Backtrace message, which is passed over: the position is 0.
  Backtrace message;
  message.add_frames()->set_type(Frame::POS);
  const std::string legacy_bt = message.SerializeAsString();
  const int32_t length = legacy_bt.size();
  const std::string legacy =
      bytes.substr(0, bytes.size() - 4) + std::string(reinterpret_cast<const char *>(&length), 4) + legacy_bt;
  for (cluster_version_t v : {cluster_version_t::v1_14, cluster_version_t::v2_0}) {
    wire_func_t old;
    ASSERT_EQ(archive_result_t::SUCCESS, read_back(legacy, &old, v));
    EXPECT_EQ(0u, old.get_bt().get());
    EXPECT_EQ(0x123456789aULL, dynamic_cast<const ql::js_func_t &>(*old.get_func()).get_timeout_ms());
  }
  wire_func_t v21;
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(bytes, &v21, cluster_version_t::v2_1));
  EXPECT_EQ(7u, v21.get_bt().get());
}

// A function of version 2.1 or before: the body as a `Term` message.
TEST(WireFunc, LegacyBodies) {
  Term body;
  body.set_type(Term::DATUM);
  body.mutable_datum()->set_type(Datum::R_NUM);
  body.mutable_datum()->set_r_num(5);
  const std::string message = body.SerializeAsString();
  const int32_t length = message.size();
  std::string bytes;
  bytes += '\0';
  bytes += std::string("\0\0\0\0\0", 5);  // no variables, depth 0
  bytes += '\0';                          // no parameters
  bytes += std::string(reinterpret_cast<const char *>(&length), 4) + message;
  const std::string v21 = bytes + std::string("\x09\0\0\0", 4);
  wire_func_t wf;
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(v21, &wf, cluster_version_t::v2_1));
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  EXPECT_EQ("5", test_support::to_json(wf.get_func()->call(env.get())->as_datum()));
  EXPECT_EQ(0u, wf.get_bt().get());

  // A message that does not parse is refused, not taken for a term.
  const std::string garbage = "\xff\xff\xff";
  std::string broken = std::string("\0\0\0\0\0\0\0", 7) + std::string("\x03\0\0\0", 4) + garbage + "\x09\0\0\0";
  EXPECT_EQ(archive_result_t::RANGE_ERROR, read_back(broken, &wf, cluster_version_t::v2_1));
}

TEST(WireFunc, BrokenInput) {
  const test_support::walked_term_t five("[1,5]", false);
  const std::string good = bytes_of(wire_func_t(five.root(), {}));
  const size_t body_at = 1 + 1 + 4 + 1;
  const struct {
    std::string bytes;
    archive_result_t result;
  } cases[] = {
      {"", archive_result_t::SOCK_EOF},
      {"\x02", archive_result_t::RANGE_ERROR},
      {good.substr(0, body_at + 2), archive_result_t::SOCK_EOF},
      {good.substr(0, body_at) + std::string("\xff\xff\xff\xff", 4), archive_result_t::RANGE_ERROR},
      {good.substr(0, body_at + 6), archive_result_t::SOCK_ERROR},
      {good.substr(0, good.size() - 2), archive_result_t::SOCK_EOF},
      // More parameters claimed than 32 bits count.
      {std::string("\0\0\0\0\0\0", 6) + "\x80\x80\x80\x80\x10", archive_result_t::RANGE_ERROR},
      // A body that is no term.
      {std::string("\0\0\0\0\0\0\0", 7) + std::string("\x03\0\0\0", 4) + "{}" + std::string("\0", 1) +
           std::string("\0\0\0\0", 4),
       archive_result_t::RANGE_ERROR},
      // A body in JSON that is no term in walked form below its root.
      {std::string("\0\0\0\0\0\0\0", 7) + std::string("\x0d\0\0\0", 4) + "[69,[5,1],0]" + std::string("\0", 1) +
           std::string("\0\0\0\0", 4),
       archive_result_t::RANGE_ERROR},
  };
  const wire_func_t held(make_counted<const ql::js_func_t>("1", 1, ql::backtrace_id_t(3)));
  for (const auto &c : cases) {
    wire_func_t target = held;
    EXPECT_EQ(c.result, read_back(c.bytes, &target)) << testing::PrintToString(c.bytes);
    // A failed read leaves the function held before.
    EXPECT_EQ(held.get_func().get(), target.get_func().get());
  }

  // A body that does not compile is a query error.
  std::string bad_body = good;
  const std::string func_body = "[69,[[1,5,0],[1,1,0]],0]";
  const uint32_t length = func_body.size() + 1;
  bad_body = good.substr(0, body_at) + std::string(reinterpret_cast<const char *>(&length), 4) + func_body +
             std::string("\0", 1) + std::string("\0\0\0\0", 4);
  wire_func_t target;
  try {
    read_back(bad_body, &target);
    ADD_FAILURE() << "no error";
  } catch (const ql::exc_t &e) {
    EXPECT_STREQ("CLIENT ERROR: FUNC variables must be a literal *array* of numbers.", e.what());
  }
}

TEST(WireFunc, EmptyHandlesAreInternalErrors) {
  const wire_func_t empty;
  EXPECT_FALSE(empty.has());
  test_support::captured_log_t log;
  for (const auto &use :
       std::vector<std::function<void()>>{[&] { empty.get_func(); }, [&] { empty.get_bt(); }, [&] { bytes_of(empty); },
                                          [] { wire_func_t(counted_t<const ql::func_t>()); }}) {
    try {
      use();
      ADD_FAILURE() << "no error";
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::INTERNAL, e.get_type());
    }
  }
}

}  // namespace wire_func_test
}  // namespace
