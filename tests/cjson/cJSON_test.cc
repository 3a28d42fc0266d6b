// Tests of the JSON tree: what the parser accepts and builds, the two printers' exact text, the constructors and
// linking functions, deletion of references and sibling chains, and nesting far deeper than the native stack allows.
#include "cjson/cJSON.hpp"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "support/expect_stop.hpp"

namespace {
namespace cJSON_test {

const char *const refused = "<refused>";

std::string take(char *text) {
  if (text == nullptr) {
    return "<null>";
  }
  std::string s(text);
  free(text);
  return s;
}

// The compact print of the parsed text, or `refused`.
std::string reprint(const std::string &text, bool formatted = false) {
  cJSON *json = cJSON_Parse(text.c_str());
  if (json == nullptr) {
    return refused;
  }
  std::string printed = take(formatted ? cJSON_Print(json) : cJSON_PrintUnformatted(json));
  cJSON_Delete(json);
  return printed;
}

struct text_case_t {
  const char *input;
  std::string expected;  // `refused` when the parse must fail
};

const text_case_t parse_cases[] = {
    // Values and white space.
    {"[1, 2]", "[1,2]"},
    {" \t\r\n true \n", "true"},
    {"null ", "null"},
    {"false", "false"},
    {" [ 1 , { \"k\" : null } , \"s\" ] ", "[1,{\"k\":null},\"s\"]"},
    {"[]", "[]"},
    {"[ \n ]", "[]"},
    {"{}", "{}"},
    {"{ \t }", "{}"},
    {"[[],{},[[]]]", "[[],{},[[]]]"},
    {"{\"b\":1,\"a\":2,\"b\":3}", "{\"b\":1,\"a\":2,\"b\":3}"},  // order and duplicate names kept
    {"", refused},
    {"  ", refused},
    {"\f1", refused},  // form feed is no white space
    {"1\v", refused},
    // Words are matched as prefixes, so what follows them is judged by the enclosing rule.
    {"nullx", refused},
    {"truefalse", refused},
    {"[null,true]", "[null,true]"},
    {"[nullx]", refused},
    {"nul", refused},
    {"True", refused},
    // Numbers.
    {"1e2", "100"},
    {"-1.25", "-1.25"},
    {"0.1", "0.10000000000000000555"},
    {"-0", "-0.0"},
    {"1e21", "1e+21"},
    {"007", "7"},
    {"1.5E3", "1500"},
    {"0x10", refused},
    {"0X10", refused},
    {"[0x10]", refused},
    {"-0x10", "-16"},  // the sign comes first, so the conversion reads the hexadecimal number
    {"12abc", refused},
    {"[1e]", refused},
    {"-", refused},
    {"+1", refused},
    {".5", refused},
    // Arrays and objects.
    {"[1,]", refused},
    {"[,1]", refused},
    {"[1 2]", refused},
    {"[1]]", refused},
    {"[[1]", refused},
    {"[1}", refused},
    {"{\"a\":1]", refused},
    {"{\"a\"}", refused},
    {"{\"a\":}", refused},
    {"{\"a\" 1}", refused},
    {"{a:1}", refused},
    {"{\"a\":1,}", refused},
    {"{,}", refused},
    {"[1] [2]", refused},
    // Strings and their escapes.
    {"\"abc", "\"abc\""},  // the end of the text ends a string
    {"[\"abc", refused},
    {"{\"abc", refused},
    {"{\"a\":\"b", refused},
    {"\"ab\\", "\"ab\""},  // a backslash at the end of the text gives nothing
    {"\"a\\\"", "\"a\\\"\""},
    {"\"\\b\\f\\n\\r\\t\\/\\q\\\"\\\\\"", "\"\\b\\f\\n\\r\\t/q\\\"\\\\\""},
    {"\"\\u0041\\u00e9\\u20AC\\u07FF\\uFFFF\"", "\"A\xC3\xA9\xE2\x82\xAC\xDF\xBF\xEF\xBF\xBF\""},
    {"\"\\u001f\\u0001\"", "\"\\u001f\\u0001\""},
    {"\"\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\""},
    {"\"\\udbff\\udfff\"", "\"\xF4\x8F\xBF\xBF\""},
    {"\"\\u0000\"", refused},
    {"\"\\uDC00\"", refused},
    {"\"\\uDFFF\"", refused},
    {"\"\\u12G4\"", refused},
    {"\"\\u12\"", refused},
    {"\"\\u12", refused},
    {"\"a\\uD83Db\"", "\"ab\""},                  // a high surrogate without a following escape is dropped
    {"\"a\\uD83D\\nb\"", "\"a\\nb\""},
    {"\"a\\uD83D\\u0041b\"", "\"ab\""},           // ... and with another escape both go
    {"\"a\\uD83D\\uD83Db\"", "\"ab\""},
    {"\"a\\uD83D\\uZZZZb\"", "\"ab\""},
    {"\"a\\uD83D\\u00\"", "\"a\""},               // the second escape never reaches past the closing quote
    {"[\"a\\uD83D\\u0\",1]", "[\"a\",1]"},
    {"\"\x7F\xFF\xC3\xA9\"", "\"\x7F\xFF\xC3\xA9\""},
    {"{\"\\u00e9\\n\":1}", "{\"\xC3\xA9\\n\":1}"},
};

TEST(CJsonParse, AcceptsAndRefusesTexts) {
  for (const text_case_t &c : parse_cases) {
    EXPECT_EQ(c.expected, reprint(c.input)) << "input: " << c.input;
  }
}

TEST(CJsonParse, BuildsLinkedItemsWithTheirValues) {
  cJSON *root = cJSON_Parse("{\"a\":1.9, \"b\":[true,false,null], \"c\":\"x\", \"d\":-3e9, \"e\":-7.5}");
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(cJSON_Object, root->type);
  EXPECT_EQ(nullptr, root->string);

  const char *names[] = {"a", "b", "c", "d", "e"};
  cJSON *member = root->child;
  cJSON *previous = nullptr;
  for (const char *name : names) {
    ASSERT_NE(nullptr, member);
    EXPECT_STREQ(name, member->string);
    EXPECT_EQ(previous, member->prev);
    previous = member;
    member = member->next;
  }
  EXPECT_EQ(nullptr, member);
  EXPECT_EQ(previous, root->tail);

  cJSON *a = root->child;
  EXPECT_EQ(cJSON_Number, a->type);
  EXPECT_EQ(1.9, a->valuedouble);
  EXPECT_EQ(1, a->valueint);

  cJSON *b = a->next;
  EXPECT_EQ(cJSON_Array, b->type);
  ASSERT_NE(nullptr, b->child);
  EXPECT_EQ(cJSON_True, b->child->type);
  EXPECT_EQ(1, b->child->valueint);
  EXPECT_EQ(nullptr, b->child->string);
  EXPECT_EQ(cJSON_False, b->child->next->type);
  EXPECT_EQ(cJSON_NULL, b->tail->type);
  EXPECT_EQ(b->child->next, b->tail->prev);

  cJSON *c = b->next;
  EXPECT_EQ(cJSON_String, c->type);
  EXPECT_STREQ("x", c->valuestring);

  cJSON *d = c->next;
  EXPECT_EQ(-3e9, d->valuedouble);
  EXPECT_EQ(INT_MIN, d->valueint);  // out of the 32-bit range
  EXPECT_EQ(-7, d->next->valueint);
  cJSON_Delete(root);
}

// The conversion reads infinities and overflowing exponents; such trees can be read but not printed.
TEST(CJsonParse, KeepsNonFiniteNumbersTheConversionReads) {
  const char *texts[] = {"1e999", "-1e999", "-inf", "-nan"};
  for (const char *text : texts) {
    cJSON *json = cJSON_Parse(text);
    ASSERT_NE(nullptr, json) << text;
    EXPECT_EQ(cJSON_Number, json->type);
    EXPECT_FALSE(isfinite(json->valuedouble)) << text;
    EXPECT_EQ(INT_MIN, json->valueint);
    cJSON_Delete(json);
  }
}

TEST(CJsonParse, NullTextIsRefused) { EXPECT_EQ(nullptr, cJSON_Parse(nullptr)); }

const text_case_t formatted_cases[] = {
    {"[1, 2]", "[1, 2]"},
    {"[]", "[]"},
    {"[[], [1,\"s\"], null]", "[[], [1, \"s\"], null]"},
    {"{\"a\":1,\"b\":[true]}", "{\n\t\"a\":\t1,\n\t\"b\":\t[true]\n}"},
    {"{}", "{\n}"},
    {"[{}]", "[{\n\t}]"},
    {"{\"o\":{}}", "{\n\t\"o\":\t{\n\t}\n}"},
    {"{\"o\":{\"p\":null}}", "{\n\t\"o\":\t{\n\t\t\"p\":\tnull\n\t}\n}"},
    // Arrays count as a nesting level although they print on one line.
    {"[{\"a\":[{\"b\":1}]}]", "[{\n\t\t\"a\":\t[{\n\t\t\t\t\"b\":\t1\n\t\t\t}]\n\t}]"},
    {"[{\"a\":1}, {\"b\":2}]", "[{\n\t\t\"a\":\t1\n\t}, {\n\t\t\"b\":\t2\n\t}]"},
    {"{\"k\\\"\\u0001\":\"v\\t\"}", "{\n\t\"k\\\"\\u0001\":\t\"v\\t\"\n}"},
};

TEST(CJsonPrint, FormattedText) {
  for (const text_case_t &c : formatted_cases) {
    EXPECT_EQ(c.expected, reprint(c.input, true)) << "input: " << c.input;
  }
}

TEST(CJsonPrint, PrintsTheItemWithoutItsSiblings) {
  cJSON *array = cJSON_Parse("[1,[2],3]");
  ASSERT_NE(nullptr, array);
  EXPECT_EQ("1", take(cJSON_PrintUnformatted(array->child)));
  EXPECT_EQ("[2]", take(cJSON_Print(array->child->next)));
  cJSON_Delete(array);
  EXPECT_EQ(nullptr, cJSON_Print(nullptr));
  EXPECT_EQ(nullptr, cJSON_PrintUnformatted(nullptr));
}

TEST(CJsonPrint, Numbers) {
  struct number_case_t {
    double value;
    const char *text;
    int valueint;
  };
  const number_case_t cases[] = {
      {2, "2", 2},
      {0.0, "0", 0},
      {-0.0, "-0.0", 0},
      {0.1, "0.10000000000000000555", 0},
      {-3.9, "-3.8999999999999999112", -3},
      {1e21, "1e+21", INT_MIN},
      {1e-7, "9.9999999999999995475e-08", 0},
      {123456789012.0, "123456789012", INT_MIN},
      {2147483647.0, "2147483647", INT_MAX},
      {-2147483648.0, "-2147483648", INT_MIN},
      {2147483647.99, "2147483647.9900000095", INT_MAX},
      {2147483648.0, "2147483648", INT_MIN},
  };
  for (const number_case_t &c : cases) {
    cJSON *number = cJSON_CreateNumber(c.value);
    ASSERT_NE(nullptr, number);
    EXPECT_EQ(cJSON_Number, number->type);
    EXPECT_EQ(c.value, number->valuedouble);
    EXPECT_EQ(c.valueint, number->valueint) << c.text;
    EXPECT_EQ(c.text, take(cJSON_PrintUnformatted(number)));
    EXPECT_EQ(c.text, take(cJSON_Print(number)));
    cJSON_Delete(number);
  }
  cJSON *not_a_number = cJSON_CreateNumber(NAN);
  EXPECT_EQ(INT_MIN, not_a_number->valueint);
  cJSON_Delete(not_a_number);
}

TEST(CJsonPrint, NonFiniteNumberStopsTheProcess) {
  const double values[] = {INFINITY, -INFINITY, NAN};
  for (double value : values) {
    EXPECT_TRUE(test_support::stops_with(
        [value] {
          cJSON *array = cJSON_CreateArray();
          cJSON_AddItemToArray(array, cJSON_CreateNumber(value));
          free(cJSON_PrintUnformatted(array));
        },
        "Guarantee failed: [risfinite(d)]"))
        << value;
  }
}

TEST(CJsonPrint, EscapesStringBytes) {
  cJSON *s = cJSON_CreateString("q\"b\\\b\f\n\r\t\x01\x1f \x7f\xc3\xa9/");
  ASSERT_NE(nullptr, s);
  const std::string expected = "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f \x7f\xc3\xa9/\"";
  EXPECT_EQ(expected, take(cJSON_PrintUnformatted(s)));
  EXPECT_EQ(expected, take(cJSON_Print(s)));
  cJSON_Delete(s);
}

TEST(CJsonBuild, ConstructorsAndLinking) {
  cJSON *object = cJSON_CreateObject();
  ASSERT_NE(nullptr, object);
  EXPECT_EQ(cJSON_Object, object->type);
  cJSON *array = cJSON_CreateArray();
  EXPECT_EQ(cJSON_Array, array->type);

  cJSON *yes = cJSON_CreateBool(7);
  EXPECT_EQ(cJSON_True, yes->type);
  EXPECT_EQ(1, yes->valueint);
  cJSON *no = cJSON_CreateBool(0);
  EXPECT_EQ(cJSON_False, no->type);
  EXPECT_EQ(0, no->valueint);
  cJSON *t = cJSON_CreateTrue();
  EXPECT_EQ(cJSON_True, t->type);
  EXPECT_EQ(1, t->valueint);
  cJSON *f = cJSON_CreateFalse();
  EXPECT_EQ(cJSON_False, f->type);
  EXPECT_EQ(0, f->valueint);
  cJSON *null = cJSON_CreateNull();
  EXPECT_EQ(cJSON_NULL, null->type);

  cJSON_AddItemToArray(array, yes);
  cJSON_AddItemToArray(array, no);
  cJSON_AddItemToArray(array, nullptr);  // ignored
  cJSON_AddItemToArray(array, t);
  cJSON_AddItemToArray(array, f);
  EXPECT_EQ(yes, array->child);
  EXPECT_EQ(f, array->tail);
  EXPECT_EQ(no, t->prev);
  EXPECT_EQ(t, f->prev);

  const char bytes[] = {'a', 'b', '\0', 'c'};
  cJSON *counted = cJSON_CreateStringN(bytes, sizeof(bytes));
  EXPECT_EQ(cJSON_String, counted->type);
  EXPECT_EQ(0, memcmp(counted->valuestring, bytes, sizeof(bytes)));
  EXPECT_EQ('\0', counted->valuestring[sizeof(bytes)]);
  cJSON *copied = cJSON_CreateString("text");
  EXPECT_STREQ("text", copied->valuestring);
  EXPECT_EQ(nullptr, copied->string);

  EXPECT_TRUE(cJSON_AddItemToObject(object, "array", array));
  EXPECT_TRUE(cJSON_AddItemToObjectN(object, "keyXYZ", 3, counted));
  EXPECT_TRUE(cJSON_AddItemToObject(object, "first name", copied));
  // A new name replaces an earlier one, which is released.
  cJSON *renamed = cJSON_CreateNumber(5);
  renamed->string = strdup("old");
  EXPECT_TRUE(cJSON_AddItemToObject(object, "new", renamed));
  EXPECT_TRUE(cJSON_AddItemToObject(object, "null", null));
  EXPECT_FALSE(cJSON_AddItemToObject(object, "none", nullptr));
  EXPECT_STREQ("key", counted->string);

  EXPECT_EQ("{\"array\":[true,false,true,false],\"key\":\"ab\",\"first name\":\"text\",\"new\":5,\"null\":null}",
            take(cJSON_PrintUnformatted(object)));
  EXPECT_EQ("{\n\t\"array\":\t[true, false, true, false],\n\t\"key\":\t\"ab\",\n\t\"first name\":\t\"text\",\n"
            "\t\"new\":\t5,\n\t\"null\":\tnull\n}",
            take(cJSON_Print(object)));
  cJSON_Delete(object);
}

// A reference item shares its children and text with another tree; deleting it releases only its own name. A
// double free or a leak here fails the sanitized run.
TEST(CJsonDelete, ReferencesAndSiblingChains) {
  cJSON *owner = cJSON_Parse("{\"s\":\"shared text\",\"a\":[1,{\"x\":[2]}]}");
  ASSERT_NE(nullptr, owner);
  cJSON *holder = cJSON_CreateObject();

  cJSON *string_ref = cJSON_CreateNull();
  string_ref->type = cJSON_String | cJSON_IsReference;
  string_ref->valuestring = owner->child->valuestring;
  cJSON *array_ref = cJSON_CreateNull();
  array_ref->type = cJSON_Array | cJSON_IsReference;
  array_ref->child = owner->child->next->child;
  EXPECT_TRUE(cJSON_AddItemToObject(holder, "named reference", array_ref));
  EXPECT_TRUE(cJSON_AddItemToObject(holder, "s", string_ref));
  EXPECT_EQ("{\"named reference\":[1,{\"x\":[2]}],\"s\":\"shared text\"}", take(cJSON_PrintUnformatted(holder)));
  cJSON_Delete(holder);
  EXPECT_EQ("{\"s\":\"shared text\",\"a\":[1,{\"x\":[2]}]}", take(cJSON_PrintUnformatted(owner)));

  // Deleting an item deletes every sibling after it, with their children.
  cJSON *array = owner->child->next;
  cJSON *elements = array->child;
  array->child = nullptr;
  array->tail = nullptr;
  cJSON_Delete(elements);
  EXPECT_EQ("{\"s\":\"shared text\",\"a\":[]}", take(cJSON_PrintUnformatted(owner)));
  cJSON_Delete(owner);
  cJSON_Delete(nullptr);
}

// Nesting of a million levels would overflow the native stack of a recursive walk.
TEST(CJsonDeepNesting, ParsePrintAndDeleteWithoutRecursion) {
  const size_t depth = 1000000;
  const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_EQ(arrays, reprint(arrays));
  EXPECT_EQ(arrays, reprint(arrays, true));
  EXPECT_EQ(refused, reprint(std::string(depth, '[')));
  EXPECT_EQ(refused, reprint(std::string(depth, '[').append("1").append(depth - 1, ']')));

  std::string objects;
  for (size_t i = 0; i < depth; ++i) {
    objects += "{\"a\":";
  }
  objects += "1" + std::string(depth, '}');
  EXPECT_EQ(objects, reprint(objects));
  EXPECT_EQ(refused, reprint(objects.substr(0, objects.size() - 1)));

  // The formatted form of deep objects grows with the square of the depth, so a smaller depth shows it.
  const size_t formatted_depth = 2000;
  std::string nested;
  std::string expected;
  for (size_t i = 0; i < formatted_depth; ++i) {
    nested += "{\"a\":";
    expected += "{\n" + std::string(i + 1, '\t') + "\"a\":\t";
  }
  nested += "[]" + std::string(formatted_depth, '}');
  expected += "[]";
  for (size_t i = formatted_depth; i-- > 0;) {
    expected += "\n" + std::string(i, '\t') + "}";
  }
  EXPECT_EQ(expected, reprint(nested, true));
}

}  // namespace cJSON_test
}  // namespace
