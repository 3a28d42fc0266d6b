// The wire forms of terms: the JSON text form written and read back, built terms written out, every result of the
// readers on cut, negative, oversized and malformed input, the older message form converted and refused, and
// terms nested far deeper than a coroutine stack holds.

#include "query/term_wire.hpp"

#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "base/archive/buffer_stream.hpp"
#include "base/archive/string_stream.hpp"
#include "base/containers/printf_buffer.hpp"
#include "query/datum_test_util.hpp"
#include "query/generated_term.hpp"
#include "query/ql2.pb.h"
#include "query/term_test_util.hpp"
#include "query/term_walker.hpp"
#include "runtime/thread_pool.hpp"
#include "support/child_process.hpp"

namespace {
namespace term_wire_test {

using ql::wire_term_storage_t;
using test_support::to_json;

std::string message_bytes(const write_message_t &wm) {
  string_stream_t out;
  EXPECT_EQ(0, send_write_message(&out, &wm));
  return out.str();
}

std::string wire_bytes(const ql::raw_term_t &term) {
  write_message_t wm;
  ql::write_term_wire(&wm, term);
  return message_bytes(wm);
}

// The 32-bit little-endian length, then the bytes.
std::string framed(const std::string &bytes, int32_t length) {
  return std::string(reinterpret_cast<const char *>(&length), 4) + bytes;
}
std::string framed(const std::string &bytes) { return framed(bytes, static_cast<int32_t>(bytes.size())); }

struct read_t {
  archive_result_t result;
  std::unique_ptr<wire_term_storage_t> storage;
};

read_t read_wire(const std::string &bytes, bool legacy = false) {
  buffer_read_stream_t stream(bytes.data(), bytes.size());
  read_t out;
  out.result = legacy ? ql::read_term_wire_legacy(&stream, &out.storage) : ql::read_term_wire(&stream, &out.storage);
  return out;
}

// The walked JSON text of the root of a storage.
std::string root_text(const wire_term_storage_t &storage) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  ql::write_raw_term_json(storage.root_term(), &writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

TEST(TermWire, StoredTermsRoundTrip) {
  test_support::walked_term_t term("[17,[1,[2,[\"a\\u0000b\",1.5,-7,18446744073709551615]]],{\"x\":{\"y\":null}}]");
  const std::string text = term.text();
  const std::string bytes = wire_bytes(term.root());
  // The length counts the final zero byte.
  EXPECT_EQ(framed(text + std::string(1, '\0')), bytes);

  read_t back = read_wire(bytes);
  ASSERT_EQ(archive_result_t::SUCCESS, back.result);
  EXPECT_EQ(text, root_text(*back.storage));
  EXPECT_EQ("\"a\\u0000b\"", to_json(back.storage->root_term().arg(1).arg(0).datum()));
}

// A MAKE_ARRAY term of that many numbers in walked form.
std::string walked_numbers(size_t count) {
  std::string text = "[2,[";
  for (size_t i = 0; i < count; ++i) {
    text += i == 0 ? "[1,7,0]" : ",[1,7,0]";
  }
  return text + "],0]";
}

// A read document's values go to a pool sized to the text where the text is short enough for one, else to a
// pool of their own: the term reads back whole either way.
TEST(TermWire, TermsOfEveryLengthReadBackWhole) {
  for (const size_t count : {size_t{0}, size_t{1}, size_t{440}, size_t{448}, size_t{4000}}) {
    const std::string text = walked_numbers(count);
    read_t back = read_wire(framed(text + std::string(1, '\0')));
    ASSERT_EQ(archive_result_t::SUCCESS, back.result) << count;
    EXPECT_EQ(text, root_text(*back.storage)) << count;
    EXPECT_EQ(count, back.storage->root_term().num_args()) << count;
  }
}

TEST(TermWire, ArraysOfBareLiteralsTravelAsTheirDatumTerms) {
  std::string elements;
  for (size_t i = 0; i < ql::literal_args_min_size; ++i) elements += (i == 0 ? "\"a\"" : ",7");
  test_support::walked_term_t term("[69,[[2,[1]],[2,[" + elements + "]]]]");
  ASSERT_NE(std::string::npos, term.text().find("[2,[\"a\",7,7")) << "no bare literals in the walk";
  // On the wire every element is the DATUM term it stands for, with its own back-trace id.
  const ql::raw_term_t sent = term.root().arg(1);
  std::string expected = "[2,[";
  for (size_t i = 0; i < ql::literal_args_min_size; ++i) {
    expected += strprintf("%s[1,%s,%u]", i == 0 ? "" : ",", i == 0 ? "\"a\"" : "7", sent.bt().get() + 1 + unsigned(i));
  }
  expected += strprintf("],%u]", sent.bt().get());
  read_t back = read_wire(wire_bytes(term.root()));
  ASSERT_EQ(archive_result_t::SUCCESS, back.result);
  const std::string text = root_text(*back.storage);
  ASSERT_NE(std::string::npos, text.find(expected)) << text;
  const ql::raw_term_t array = back.storage->root_term().arg(1);
  const ql::raw_term_t first = array.arg(0);
  EXPECT_EQ(Term::DATUM, first.type());
  EXPECT_EQ(array.bt().get() + 1, first.bt().get());
  EXPECT_EQ("\"a\"", to_json(first.datum()));
  EXPECT_EQ(array.bt().get() + 5, array.arg(4).bt().get());
  // The walk's own form of such an array is no form a peer sends.
  for (const char *text : {"[2,[1,2],1,0]", "[2,[[1,1,0]],1,0]", "[2,[{}],1,0]", "[2,[1],1.5,0]", "[2,[1],-1,0]"}) {
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_wire(framed(text)).result) << text;
  }
}

TEST(TermWire, TextWithoutTheSendersZeroByteReads) {
  for (const std::string text : {"[1,5,0]", "[1,\"s\",0]", "[15,[[1,\"t\",1]],0]"}) {
    read_t back = read_wire(framed(text));
    ASSERT_EQ(archive_result_t::SUCCESS, back.result) << text;
    EXPECT_EQ(text, root_text(*back.storage));
  }
}

counted_t<ql::generated_term_t> node(Term::TermType type, uint32_t bt) {
  return make_counted<ql::generated_term_t>(type, ql::backtrace_id_t(bt));
}

TEST(TermWire, BuiltTermsAreWrittenInWalkedForm) {
  auto datum = node(Term::DATUM, 4);
  datum->datum = test_support::parse_json("[1,{\"a\":\"b\"}]");
  EXPECT_EQ(framed("[1,[1,{\"a\":\"b\"}],4]" + std::string(1, '\0')), wire_bytes(ql::raw_term_t(datum)));

  auto bare = node(Term::MAKE_ARRAY, 2);
  EXPECT_EQ(framed("[2,2]" + std::string(1, '\0')), wire_bytes(ql::raw_term_t(bare)));

  // Arguments may be nodes or stored terms; optional arguments come in name order.
  test_support::walked_term_t stored("[15,[\"t\"]]");
  auto full = node(Term::GET_FIELD, 7);
  full->args.push_back(bare);
  full->args.push_back(&stored.buffer.second);
  full->optargs["z"] = datum;
  full->optargs["a"] = bare;
  EXPECT_EQ(
      framed("[31,[[2,2],[15,[[1,\"t\",1]],0]],{\"a\":[2,2],\"z\":[1,[1,{\"a\":\"b\"}],4]},7]" + std::string(1, '\0')),
      wire_bytes(ql::raw_term_t(full)));
  auto only_optargs = node(Term::MAKE_OBJ, 1);
  only_optargs->optargs["k"] = datum;
  EXPECT_EQ(framed("[3,{\"k\":[1,[1,{\"a\":\"b\"}],4]},1]" + std::string(1, '\0')),
            wire_bytes(ql::raw_term_t(only_optargs)));
}

class failing_stream_t : public read_stream_t {
 public:
  explicit failing_stream_t(std::string head) : head_(std::move(head)) {}
  int64_t read(void *p, int64_t n) override {
    if (head_.empty()) {
      return -1;
    }
    const int64_t count = std::min<int64_t>(n, head_.size());
    memcpy(p, head_.data(), count);
    head_.erase(0, count);
    return count;
  }

 private:
  std::string head_;
};

TEST(TermWire, ReadResults) {
  const struct {
    std::string bytes;
    archive_result_t result;
  } cases[] = {
      {"", archive_result_t::SOCK_EOF},
      {"\x05\x00", archive_result_t::SOCK_EOF},
      {framed("", -1), archive_result_t::RANGE_ERROR},
      {framed("[1,5,0]", INT32_MIN), archive_result_t::RANGE_ERROR},
      {framed("[1,5", 8), archive_result_t::SOCK_ERROR},
      {framed("[1,5,0]", 100000), archive_result_t::SOCK_ERROR},
      {framed(""), archive_result_t::RANGE_ERROR},
      {framed("[1,5,"), archive_result_t::RANGE_ERROR},
      {framed("[1,5,0] x"), archive_result_t::RANGE_ERROR},
      {framed("5"), archive_result_t::RANGE_ERROR},
      {framed("{}"), archive_result_t::RANGE_ERROR},
      {framed("[]"), archive_result_t::RANGE_ERROR},
      {framed("[1,NaN,0]"), archive_result_t::RANGE_ERROR},
      {framed("[1,1e999,0]"), archive_result_t::RANGE_ERROR},
  };
  for (const auto &c : cases) {
    for (bool legacy : {false, true}) {
      // The framing is the same in both forms; none of the bodies is a term message either.
      read_t back = read_wire(c.bytes, legacy);
      EXPECT_EQ(c.result, back.result) << "[" << c.bytes.substr(c.bytes.size() > 4 ? 4 : 0) << "] " << legacy;
      EXPECT_FALSE(back.storage);
    }
  }
  failing_stream_t failing(framed("[1,5,0]").substr(0, 6));
  std::unique_ptr<wire_term_storage_t> out;
  EXPECT_EQ(archive_result_t::SOCK_ERROR, ql::read_term_wire(&failing, &out));
  failing_stream_t failing_length("\x01");
  EXPECT_EQ(archive_result_t::SOCK_ERROR, ql::read_term_wire(&failing_length, &out));
}

// Well-formed JSON that is no term in walked form, at the root or anywhere below it, is refused where it is read,
// before anything compiles it.
TEST(TermWire, TermsNotInWalkedFormAreRangeErrors) {
  const char *const malformed[] = {
      "[69,[5,1],0]",    // an argument that is no term
      "[1]",             // too short
      "[2,[],{},[],0]",  // too long
      "[\"2\",0]",       // a type that is no integer
      "[2.5,0]",
      "[2,\"0\"]",  // a back-trace id that is no integer
      "[2,0.5]",
      "[2,4294967296]",                             // outside 32 bits
      "[1,0]",                                      // a DATUM without its value
      "[1,[],{},0]",                                // or with more
      "[2,5,0]",                                    // a middle element that is neither arguments nor optional arguments
      "[2,[],[],0]",                                // two argument lists
      "[2,{},{},0]",                                // two sets of optional arguments
      "[2,[[1,1,0],[2,[[3,{\"a\":[1]},0]],0]],0]",  // deep inside
      "[3,{\"a\":[1,1,0],\"b\":null},0]",           // an optional argument that is no term
  };
  for (const char *text : malformed) {
    read_t back = read_wire(framed(text));
    EXPECT_EQ(archive_result_t::RANGE_ERROR, back.result) << text;
    EXPECT_FALSE(back.storage) << text;
  }
  // Their neighbours in walked form read, a DATUM's value being no term.
  for (const char *text :
       {"[69,[[1,1,0]],0]", "[2,0]", "[2,{},[],0]", "[1,[5,1],0]", "[1,[],7]", "[3,{\"a\":[1,1,0],\"b\":[2,0]},0]"}) {
    read_t back = read_wire(framed(text));
    ASSERT_EQ(archive_result_t::SUCCESS, back.result) << text;
    EXPECT_EQ(text, root_text(*back.storage));
  }
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char *field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      return std::stol(line.substr(prefix.size()));
    }
  }
  abort();
}

TEST(TermWire, AClaimedLengthCostsOnlyTheBytesThatArrive) {
  const test_support::child_result_t child = test_support::run_in_child([] {
    // The child starts with what the test process holds: count only what the reads add to it, from a peak reset
    // to the present size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS");
    for (bool legacy : {false, true}) {
      if (read_wire(framed("[1,5,0]", INT32_MAX), legacy).result != archive_result_t::SOCK_ERROR) {
        abort();
      }
    }
    // Far below the two gigabytes the length claims.
    if (status_kib("VmHWM") - before >= 64 * 1024) {
      _exit(3);
    }
  });
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.exit_code, 0) << "the reads grew the peak by 64 MiB or more";
}

std::string legacy_bytes(const Term &term) { return framed(term.SerializeAsString()); }

Term datum_term(const Datum &datum) {
  Term term;
  term.set_type(Term::DATUM);
  *term.mutable_datum() = datum;
  return term;
}

Datum string_datum(const std::string &s, Datum::DatumType type = Datum::R_STR) {
  Datum datum;
  datum.set_type(type);
  datum.set_r_str(s);
  return datum;
}

TEST(TermWire, LegacyTermsConvertToTheWalkedForm) {
  Term make_array;
  make_array.set_type(Term::MAKE_ARRAY);
  Term make_obj;
  make_obj.set_type(Term::MAKE_OBJ);
  Term get_field;
  get_field.set_type(Term::GET_FIELD);
  *get_field.add_args() = datum_term(string_datum("[1,{\"a\":[true,null]}]", Datum::R_JSON));
  *get_field.add_args() = make_obj;
  Term_AssocPair *optarg = get_field.add_optargs();
  optarg->set_key("default");
  *optarg->mutable_val() = datum_term(string_datum("s"));
  Datum object;
  object.set_type(Datum::R_OBJECT);
  Datum_AssocPair *pair = object.add_r_object();
  pair->set_key("k");
  pair->mutable_val()->set_type(Datum::R_ARRAY);
  Datum *item = pair->mutable_val()->add_r_array();
  item->set_type(Datum::R_BOOL);
  item->set_r_bool(false);
  pair->mutable_val()->add_r_array()->set_type(Datum::R_NULL);
  Datum number;
  number.set_type(Datum::R_NUM);
  number.set_r_num(-2.5);

  const struct {
    Term term;
    const char *walked;
  } cases[] = {
      {make_array, "[2,0]"},
      {make_obj, "[3,{},0]"},
      {get_field, "[31,[[1,[1,{\"a\":[true,null]}],0],[3,{},0]],{\"default\":[1,\"s\",0]},0]"},
      {datum_term(object), "[1,{\"k\":[false,null]},0]"},
      {datum_term(number), "[1,-2.5,0]"},
  };
  for (const auto &c : cases) {
    read_t back = read_wire(legacy_bytes(c.term), true);
    ASSERT_EQ(archive_result_t::SUCCESS, back.result) << c.walked;
    EXPECT_EQ(c.walked, root_text(*back.storage));
  }
  read_t back = read_wire(legacy_bytes(get_field), true);
  EXPECT_EQ("[1,{\"a\":[true,null]}]", to_json(back.storage->root_term().arg(0).datum()));
  EXPECT_EQ(0u, back.storage->root_term().optarg("default")->bt().get());
}

TEST(TermWire, LegacyTermsThatAreNoTermsAreRangeErrors) {
  Term untyped;
  Term datum_without_value;
  datum_without_value.set_type(Term::DATUM);
  Term optarg_without_key;
  optarg_without_key.set_type(Term::MAKE_OBJ);
  optarg_without_key.add_optargs()->mutable_val()->set_type(Term::MAKE_ARRAY);
  Term optarg_without_value;
  optarg_without_value.set_type(Term::MAKE_OBJ);
  optarg_without_value.add_optargs()->set_key("k");
  Term untyped_argument;
  untyped_argument.set_type(Term::MAKE_ARRAY);
  untyped_argument.add_args();
  Datum untyped_datum;
  Datum bool_without_value;
  bool_without_value.set_type(Datum::R_BOOL);
  Datum number_without_value;
  number_without_value.set_type(Datum::R_NUM);
  Datum not_a_number;
  not_a_number.set_type(Datum::R_NUM);
  not_a_number.set_r_num(NAN);
  Datum infinite;
  infinite.set_type(Datum::R_NUM);
  infinite.set_r_num(INFINITY);
  Datum string_without_value;
  string_without_value.set_type(Datum::R_STR);
  Datum json_without_value;
  json_without_value.set_type(Datum::R_JSON);
  Datum pair_without_key;
  pair_without_key.set_type(Datum::R_OBJECT);
  pair_without_key.add_r_object()->mutable_val()->set_type(Datum::R_NULL);
  Datum pair_without_value;
  pair_without_value.set_type(Datum::R_OBJECT);
  pair_without_value.add_r_object()->set_key("k");
  Datum untyped_element;
  untyped_element.set_type(Datum::R_ARRAY);
  untyped_element.add_r_array();
  // Deeper than the message parser's limit of nested messages.
  Term deep;
  Term *level = &deep;
  for (int i = 0; i < 200; ++i) {
    level->set_type(Term::MAKE_ARRAY);
    const std::string cut = datum_term(string_datum("a string cut short")).SerializeAsString();
    level = level->add_args();
  }
  level->set_type(Term::MAKE_ARRAY);
  const std::string cut = datum_term(string_datum("a string cut short")).SerializeAsString();

  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"not a message", framed("\xff\xff\xff")},
      {"a cut message", framed(cut.substr(0, cut.size() - 2))},
      {"an unknown term type", framed(std::string("\x08\x04", 2))},
      {"a term type beyond the schema", framed(std::string("\x08\xbd\x01", 3))},
      {"no type", legacy_bytes(untyped)},
      {"a DATUM without its value", legacy_bytes(datum_without_value)},
      {"an optional argument without key", legacy_bytes(optarg_without_key)},
      {"an optional argument without value", legacy_bytes(optarg_without_value)},
      {"an argument without type", legacy_bytes(untyped_argument)},
      {"a datum without type", legacy_bytes(datum_term(untyped_datum))},
      {"R_BOOL without value", legacy_bytes(datum_term(bool_without_value))},
      {"R_NUM without value", legacy_bytes(datum_term(number_without_value))},
      {"R_NUM NaN", legacy_bytes(datum_term(not_a_number))},
      {"R_NUM infinite", legacy_bytes(datum_term(infinite))},
      {"R_STR without value", legacy_bytes(datum_term(string_without_value))},
      {"R_JSON without value", legacy_bytes(datum_term(json_without_value))},
      {"R_JSON that is no JSON", legacy_bytes(datum_term(string_datum("[1,", Datum::R_JSON)))},
      {"R_JSON with NaN", legacy_bytes(datum_term(string_datum("NaN", Datum::R_JSON)))},
      {"a pair without key", legacy_bytes(datum_term(pair_without_key))},
      {"a pair without value", legacy_bytes(datum_term(pair_without_value))},
      {"an element without type", legacy_bytes(datum_term(untyped_element))},
      {"nested too deep", legacy_bytes(deep)},
  };
  for (const auto &c : cases) {
    read_t back = read_wire(c.bytes, true);
    EXPECT_EQ(archive_result_t::RANGE_ERROR, back.result) << c.what;
    EXPECT_FALSE(back.storage) << c.what;
  }
}

// [2,[[2,[ ... [1,1,0] ... ],0]],0] in walked form, `depth` MAKE_ARRAY terms deep.
std::string deep_walked_term(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) {
    text += "[2,[";
  }
  text += "[1,1,0]";
  for (size_t i = 0; i < depth; ++i) {
    text += "],0]";
  }
  return text;
}

TEST(TermWire, DeepTermsOnFreshStacks) {
  const size_t depth = 100000;
  const std::string text = deep_walked_term(depth);
  run_in_thread_pool(
      [&] {
        read_t back = read_wire(framed(text + std::string(1, '\0')));
        ASSERT_EQ(archive_result_t::SUCCESS, back.result);
        EXPECT_EQ(framed(text + std::string(1, '\0')), wire_bytes(back.storage->root_term()));

        // A built tree as deep, written out and released.
        counted_t<ql::generated_term_t> root = node(Term::DATUM, 0);
        root->datum = ql::datum_t(1.0);
        for (size_t i = 0; i < depth; ++i) {
          counted_t<ql::generated_term_t> parent = node(Term::MAKE_ARRAY, 0);
          parent->args.push_back(std::move(root));
          root = std::move(parent);
        }
        EXPECT_EQ(framed(text + std::string(1, '\0')), wire_bytes(ql::raw_term_t(root)));
      },
      1);
}

}  // namespace term_wire_test
}  // namespace
