// Response objects and frames as bytes: the keys each response type carries and their order, the frame's header,
// long data written in parallel slices with the bytes of sequential writing, the replacement of a response that is
// too large for its frame or cannot be written, and the retry rules of that replacement.
#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "datum/error.hpp"
#include "frontend/driver/frame_bytes.hpp"
#include "frontend/driver/json.hpp"
#include "frontend/driver/json_write.hpp"
#include "query/datum_test_util.hpp"
#include "query/ql2.pb.h"
#include "query/response.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace json_write_test {

using ql::datum_t;
using test_support::frame;
using test_support::parse_json;

std::string written(ql::response_t *response) {
  rapidjson::StringBuffer out;
  json_protocol_t::write(response, &out);
  return std::string(out.GetString(), out.GetSize());
}

struct response_spec_t {
  Response::ResponseType type;
  std::vector<std::string> data;
  std::optional<Response::ErrorType> error_type = {};
  std::optional<std::string> backtrace = {};
  std::optional<std::string> profile = {};
  std::vector<Response::ResponseNote> notes = {};
};

ql::response_t make_response(const response_spec_t &spec) {
  ql::response_t response;
  std::vector<datum_t> data;
  for (const std::string &item : spec.data) data.push_back(parse_json(item));
  if (spec.error_type.has_value()) {
    response.fill_error(spec.type, *spec.error_type, data.at(0).as_str().to_std(),
                        parse_json(spec.backtrace.value()));
  } else {
    response.set_type(spec.type);
    response.set_data(std::move(data));
  }
  if (spec.profile.has_value()) response.set_profile(parse_json(*spec.profile));
  for (Response::ResponseNote note : spec.notes) response.add_note(note);
  return response;
}

TEST(JsonWrite, KeysOfEachResponseType) {
  struct case_t {
    response_spec_t response;
    std::string bytes;
  };
  const std::vector<case_t> cases = {
      {{Response::SUCCESS_ATOM, {R"({"b":[1,"x"],"a":null})"}}, R"({"t":1,"r":[{"a":null,"b":[1,"x"]}]})"},
      {{Response::SUCCESS_ATOM, {"1.5"}, {}, {}, R"([{"description":"x"}])"},
       R"({"t":1,"r":[1.5],"p":[{"description":"x"}]})"},
      // The sequence types carry their notes, also when there are none.
      {{Response::SUCCESS_SEQUENCE, {"1", "2"}}, R"({"t":2,"r":[1,2],"n":[]})"},
      {{Response::SUCCESS_SEQUENCE, {}}, R"({"t":2,"r":[],"n":[]})"},
      {{Response::SUCCESS_PARTIAL, {"\"a\""}, {}, {}, "[]", {Response::SEQUENCE_FEED, Response::INCLUDES_STATES}},
       R"({"t":3,"r":["a"],"p":[],"n":[1,5]})"},
      {{Response::WAIT_COMPLETE, {}}, R"({"t":4,"r":[]})"},
      {{Response::SERVER_INFO, {R"({"id":"x","proxy":true})"}}, R"({"t":5,"r":[{"id":"x","proxy":true}]})"},
      // Only a runtime error shows its error type.
      {{Response::CLIENT_ERROR, {"\"bad\""}, Response::RESOURCE_LIMIT, "[]"}, R"({"t":16,"r":["bad"],"b":[]})"},
      {{Response::COMPILE_ERROR, {"\"no\""}, Response::QUERY_LOGIC, "[0,\"k\"]"},
       R"({"t":17,"r":["no"],"b":[0,"k"]})"},
      {{Response::RUNTIME_ERROR, {"\"boom\""}, Response::USER, "[1]", "[]"},
       R"({"t":18,"e":5000000,"r":["boom"],"b":[1],"p":[]})"},
      {{Response::RUNTIME_ERROR, {"\"gone\""}, Response::PERMISSION_ERROR, "[]"},
       R"({"t":18,"e":6000000,"r":["gone"],"b":[]})"},
      // A runtime error without an error type has no key for it.
      {{Response::RUNTIME_ERROR, {"\"odd\""}}, R"({"t":18,"r":["odd"]})"},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          SCOPED_TRACE(c.bytes);
          ql::response_t response = make_response(c.response);
          EXPECT_EQ(c.bytes, written(&response));
        }
      },
      1);
}

TEST(JsonWrite, FramesAreAppendedWithTokenAndLength) {
  run_in_thread_pool(
      [] {
        rapidjson::StringBuffer out;
        out.Put('#');
        ql::response_t first = make_response({Response::SUCCESS_ATOM, {"7"}});
        json_protocol_t::write_frame(&first, 0x0102030405060708, &out);
        ql::response_t second = make_response({Response::WAIT_COMPLETE, {}});
        json_protocol_t::write_frame(&second, -2, &out);
        EXPECT_EQ("#" + frame(0x0102030405060708, R"({"t":1,"r":[7]})") + frame(-2, R"({"t":4,"r":[]})"),
                  std::string(out.GetString(), out.GetSize()));
        EXPECT_EQ(std::string("\x08\x07\x06\x05\x04\x03\x02\x01\x0f\x00\x00\x00", 12),
                  frame(0x0102030405060708, std::string(15, ' ')).substr(0, 12));
      },
      1);
}

// The limit is lowered so that the replacement can be shown without gigabytes of data.
TEST(JsonWrite, ResponseTooLargeForItsFrameIsReplaced) {
  run_in_thread_pool(
      [] {
        const std::string text = R"({"t":1,"r":[")" + std::string(100, 'x') + R"("]})";
        struct case_t {
          uint64_t limit;
          std::string sent;
        };
        const std::vector<case_t> cases = {
            {text.size() + 1, text},
            {text.size(), text},
            {text.size() - 1, R"({"t":18,"e":2000000,"r":["Response size ()" + std::to_string(text.size()) +
                                  ") greater than maximum (" + std::to_string(text.size() - 1) + R"()."],"b":[]})"},
            {json_protocol_t::max_response_size, text},
        };
        for (const case_t &c : cases) {
          SCOPED_TRACE(c.limit);
          ql::response_t response = make_response({Response::SUCCESS_ATOM, {"\"" + std::string(100, 'x') + "\""}});
          rapidjson::StringBuffer out;
          json_protocol_t::write_frame(&response, 9, &out, c.limit);
          EXPECT_EQ(frame(9, c.sent), std::string(out.GetString(), out.GetSize()));
        }
      },
      1);
}

// Items of every kind, many of them alike, so that slices begin and end on all of them.
std::vector<datum_t> varied_items(size_t count) {
  std::vector<datum_t> items;
  for (size_t i = 0; i < count; ++i) {
    switch (i % 5) {
      case 0:
        items.push_back(datum_t(static_cast<double>(i)));
        break;
      case 1:
        items.push_back(datum_t(std::string("s\"\n\\") + std::to_string(i)));
        break;
      case 2:
        items.push_back(parse_json(R"({"k":)" + std::to_string(i) + R"(,"n":[[],{},-0.5,null]})"));
        break;
      case 3:
        items.push_back(datum_t::boolean(i % 2 == 0));
        break;
      default:
        items.push_back(parse_json("[1e300,\"\\u00e9\"]"));
        break;
    }
  }
  return items;
}

TEST(JsonWrite, LongDataInSlicesHasTheBytesOfSequentialWriting) {
  struct case_t {
    size_t items;
    int workers;
  };
  // Below, at and above the bound of sequential writing; slices from one to the most (with more threads than
  // slices); data long enough for slices to yield.
  const std::vector<case_t> cases = {{500, 3}, {501, 1}, {501, 4}, {517, 16}, {4001, 3}, {24007, 20}};
  for (const case_t &c : cases) {
    SCOPED_TRACE(testing::Message() << c.items << " items, " << c.workers << " threads");
    run_in_thread_pool(
        [&] {
          std::vector<datum_t> items = varied_items(c.items);
          std::string expected = R"({"t":2,"r":[)";
          for (size_t i = 0; i < items.size(); ++i) expected += (i == 0 ? "" : ",") + test_support::to_json(items[i]);
          expected += R"(],"n":[1]})";
          ql::response_t response;
          response.set_type(Response::SUCCESS_SEQUENCE);
          response.set_data(std::move(items));
          response.add_note(Response::SEQUENCE_FEED);
          EXPECT_TRUE(expected == written(&response)) << "the bytes differ";
        },
        c.workers);
  }
}

TEST(JsonWrite, DataWithoutJsonFormBecomesAQueryLogicError) {
  const std::string error = R"({"t":18,"e":3000000,"r":["Cannot convert `r.minval` to JSON."],"b":[]})";
  // Sequentially, and in a slice other than the first and the last while the other slices are written.
  for (size_t count : {size_t{3}, size_t{3000}}) {
    SCOPED_TRACE(count);
    run_in_thread_pool(
        [&] {
          std::vector<datum_t> items = varied_items(count);
          items[count / 2] = datum_t::minval();
          ql::response_t response;
          response.set_type(Response::SUCCESS_PARTIAL);
          response.set_data(std::move(items));
          rapidjson::StringBuffer out;
          out.Put('#');
          json_protocol_t::write(&response, &out);
          // What came before the object is kept.
          EXPECT_EQ("#" + error, std::string(out.GetString(), out.GetSize()));
          EXPECT_EQ(Response::RUNTIME_ERROR, response.type());
        },
        4);
  }
}

// The writer of the object is scripted: each call takes the next step, and the steps past the end write the
// response as it stands.
struct failure_script_t {
  std::vector<std::function<void()>> steps;
  size_t calls = 0;
};
failure_script_t *script = nullptr;

void scripted_writer(const ql::response_t &response, rapidjson::StringBuffer *out) {
  // Some bytes of the failed attempt, which must not stay.
  out->Put('{');
  out->Put('!');
  const size_t step = script->calls++;
  if (step < script->steps.size()) script->steps[step]();
  out->Pop(2);
  json_write::write_object(response, out);
}

TEST(JsonWrite, RetryRulesOfAResponseThatCannotBeWritten) {
  const auto query_error = [] { throw ql::datum_exc_t(ql::base_exc_t::NON_EXISTENCE, "no such value"); };
  const auto other_error = [] { throw std::runtime_error("broken"); };
  const auto fine = [] {};
  struct case_t {
    const char *name;
    std::vector<std::function<void()>> steps;
    std::string bytes;  // empty when the failure passes on
    size_t calls;
  };
  const std::vector<case_t> cases = {
      {"written at once", {fine}, R"({"t":1,"r":[1]})", 1},
      // A query error keeps its text, whatever its own type was.
      {"query error", {query_error}, R"({"t":18,"e":3000000,"r":["no such value"],"b":[]})", 2},
      {"other failure", {other_error},
       R"({"t":18,"e":1000000,"r":["Internal error in json_protocol_t::write: broken"],"b":[]})", 2},
      // A query error while writing the replacement is replaced again; any other failure then passes on.
      {"query error, then query error", {query_error, query_error},
       R"({"t":18,"e":3000000,"r":["no such value"],"b":[]})", 3},
      {"other failure, then query error", {other_error, query_error},
       R"({"t":18,"e":3000000,"r":["no such value"],"b":[]})", 3},
      {"query error, then other failure", {query_error, other_error}, "", 2},
      {"other failure, then other failure", {other_error, other_error}, "", 2},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          SCOPED_TRACE(c.name);
          failure_script_t current{c.steps};
          script = &current;
          ql::response_t response = make_response({Response::SUCCESS_ATOM, {"1"}});
          rapidjson::StringBuffer out;
          out.Put('#');
          if (c.bytes.empty()) {
            EXPECT_THROW(json_write::write_with_retry(&response, &out, &scripted_writer), std::runtime_error);
          } else {
            json_write::write_with_retry(&response, &out, &scripted_writer);
            EXPECT_EQ("#" + c.bytes, std::string(out.GetString(), out.GetSize()));
          }
          EXPECT_EQ(c.calls, current.calls);
          script = nullptr;
        }
      },
      1);
}

}  // namespace json_write_test
}  // namespace
