// Tests of the JSON tree helpers: the owner, the three iterators, the std::string printers and their broken-invariant
// checks.
#include "cjson/json.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/expect_stop.hpp"

namespace {
namespace json_test {

// A failed parse is recorded without ending the test, because the fatal ASSERT macros need a
// function that returns void. The caller then gets an empty owner.
owned_cjson_t parse(const char *text) {
  owned_cjson_t json(cJSON_Parse(text));
  EXPECT_NE(nullptr, json.get()) << text;
  return json;
}

// Leaks or double deletions of the owner show in the sanitized run.
TEST(OwnedCJson, OwnsReleasesAndResets) {
  owned_cjson_t empty;
  EXPECT_EQ(nullptr, empty.get());

  owned_cjson_t json = parse("[1,2]");
  // The raw pointer is kept so that the later steps can tell whether the same tree changed hands.
  cJSON *tree = json.get();
  EXPECT_EQ(cJSON_Array, tree->type);

  owned_cjson_t moved(std::move(json));
  EXPECT_EQ(tree, moved.get());
  EXPECT_EQ(nullptr, json.get());

  cJSON *released = moved.release();
  EXPECT_EQ(tree, released);
  EXPECT_EQ(nullptr, moved.get());
  // After release() no owner deletes the tree, so the test has to.
  cJSON_Delete(released);

  moved.reset(cJSON_CreateObject());
  moved.reset(cJSON_CreateNull());  // deletes the object
  EXPECT_EQ(cJSON_NULL, moved.get()->type);
  moved.reset(moved.get());         // keeps the tree it already holds
  EXPECT_EQ(cJSON_NULL, moved.get()->type);

  owned_cjson_t assigned = parse("{}");
  // The target already holds the "{}" tree, so this covers a move onto an owner that isn't empty.
  assigned = std::move(moved);
  EXPECT_EQ(cJSON_NULL, assigned.get()->type);
}

// Turns each item into its name, if it has one, and its compact text: a member "b" holding true
// gives "b=true", an array element [2] just "[2]". The parameter is taken by value as
// json_iterator_t, so array and object iterators are converted to it on the call.
std::vector<std::string> walk(json_iterator_t it) {
  std::vector<std::string> seen;
  while (cJSON *item = it.next()) {
    seen.push_back((item->string != nullptr ? std::string(item->string) + "=" : std::string()) +
                   cJSON_print_unformatted_std_string(item));
  }
  EXPECT_EQ(nullptr, it.next());  // stays at the end
  return seen;
}

TEST(JsonIterators, WalkChildrenInOrder) {
  owned_cjson_t array = parse("[1,[2],{\"k\":null},\"s\"]");
  // The name "b" occurs twice, so a walk that looked members up by name would not give both values
  // in their places.
  owned_cjson_t object = parse("{\"b\":true,\"a\":[],\"b\":1}");
  owned_cjson_t leaf = parse("\"text\"");

  const std::vector<std::string> elements = {"1", "[2]", "{\"k\":null}", "\"s\""};
  const std::vector<std::string> members = {"b=true", "a=[]", "b=1"};
  EXPECT_EQ(elements, walk(json_array_iterator_t(array.get())));
  EXPECT_EQ(elements, walk(json_iterator_t(array.get())));
  EXPECT_EQ(members, walk(json_object_iterator_t(object.get())));
  EXPECT_EQ(members, walk(json_iterator_t(object.get())));
  // The general iterator takes an item that is neither array nor object and yields nothing,
  // whereas the array iterator stops the process on a string.
  EXPECT_TRUE(walk(json_iterator_t(leaf.get())).empty());

  owned_cjson_t empty_array = parse("[]");
  owned_cjson_t empty_object = parse("{}");
  EXPECT_TRUE(walk(json_array_iterator_t(empty_array.get())).empty());
  EXPECT_TRUE(walk(json_object_iterator_t(empty_object.get())).empty());
}

TEST(JsonPrintStdString, FormattedAndCompact) {
  owned_cjson_t json = parse("{\"a\":1,\"b\":[true, \"x\\ny\"]}");
  EXPECT_EQ("{\n\t\"a\":\t1,\n\t\"b\":\t[true, \"x\\ny\"]\n}", cJSON_print_std_string(json.get()));
  EXPECT_EQ("{\"a\":1,\"b\":[true,\"x\\ny\"]}", cJSON_print_unformatted_std_string(json.get()));
}

TEST(JsonHelpers, BrokenInvariantsStopTheProcess) {
  struct crash_case_t {
    std::function<void()> body;
    const char *report;
  };
  // Each temporary owner lives until the end of its declaration, so the tree still exists while
  // the constructor checks its type. The string "[]" shows that the type counts, not the text. The
  // reports quote the checked expression, so renaming a variable in a check changes the expected
  // text.
  const crash_case_t cases[] = {
      {[] { json_array_iterator_t it(parse("{}").get()); }, "Guarantee failed: [target->type == 5]"},
      {[] { json_array_iterator_t it(parse("\"[]\"").get()); }, "Guarantee failed: [target->type == 5]"},
      {[] { json_object_iterator_t it(parse("[]").get()); }, "Guarantee failed: [target->type == 6]"},
      {[] { cJSON_print_std_string(nullptr); }, "Guarantee failed: [json]"},
      {[] { cJSON_print_unformatted_std_string(nullptr); }, "Guarantee failed: [s]"},
  };
  for (const crash_case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.report)) << c.report;
  }
}

}  // namespace json_test
}  // namespace
