/*
 * Holds the JSON of a query, or of a function received on its own, and gives out raw terms that
 * point into it. For a query, the constructor checks the outer array of type, term and global
 * optargs; preprocess then rewrites the term in place, and global_optargs does the same for each
 * optarg before collecting it. Both use the document's allocator and the same held literals. The
 * storage owns the text buffer, the pool and the document, so it must outlive the raw terms taken
 * from it.
 */
#include "query/term_storage.hpp"

#include <inttypes.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdint.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/os/free_memory.hpp"
#include "datum/error.hpp"
#include "query/ql2.pb.h"
#include "query/query_utf8.hpp"
#include "query/response.hpp"
#include "query/term_walker.hpp"
#include "query/wire_func.hpp"

namespace ql {

// JSON true and false are separate types in rapidjson and both give BOOL here. The switch has no
// default, so a compiler can warn if a type is left out.
const char *json_type_name(rapidjson::Type type) {
  switch (type) {
    case rapidjson::kNullType:
      return "NULL";
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      return "BOOL";
    case rapidjson::kObjectType:
      return "OBJECT";
    case rapidjson::kArrayType:
      return "ARRAY";
    case rapidjson::kStringType:
      return "STRING";
    case rapidjson::kNumberType:
      return "NUMBER";
  }
  unreachable();
}

// The signed test comes first and the unsigned one catches what lies above its range: -5 and 7
// print as signed, 18446744073709551615 as unsigned. A number written as 1.0 is held as a double
// and prints as 1.0.
std::string json_number_text(const rapidjson::Value &number) {
  if (number.IsInt64()) {
    return strprintf("%" PRId64, number.GetInt64());
  }
  if (number.IsUint64()) {
    return strprintf("%" PRIu64, number.GetUint64());
  }
  // The shortest form that reads back as the same double, with a decimal point or an exponent.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.Double(number.GetDouble());
  return std::string(buffer.GetString(), buffer.GetSize());
}

// This and the next three base versions only fail a sanity check; json_term_storage_t overrides
// all four.
Query::QueryType term_storage_t::query_type() const {
  sanity_check_failed(__FILE__, __LINE__, "false", "query_type() is unimplemented for this term_storage_t type");
}

bool term_storage_t::static_optarg_as_bool(std::string_view, bool) const {
  sanity_check_failed(__FILE__, __LINE__, "false",
                      "static_optarg_as_bool() is unimplemented for this term_storage_t type");
}

void term_storage_t::preprocess() {
  sanity_check_failed(__FILE__, __LINE__, "false", "preprocess() is unimplemented for this term_storage_t type");
}

global_optargs_t term_storage_t::global_optargs() {
  sanity_check_failed(__FILE__, __LINE__, "false", "global_optargs() is unimplemented for this term_storage_t type");
}

namespace {

// The backtrace is empty because these errors concern the outer array and no term within it.
[[noreturn]] void fail_query_shape(const std::string &message) {
  throw bt_exc_t(Response::CLIENT_ERROR, Response::QUERY_LOGIC, message, datum_t::empty_array());
}

}  // namespace

json_term_storage_t::json_term_storage_t(std::vector<char> &&buffer, rapidjson::Document &&query_json)
    : json_term_storage_t(std::move(buffer), std::move(query_json), held_literals_t()) {}

json_term_storage_t::json_term_storage_t(std::vector<char> &&buffer, rapidjson::Document &&query_json,
                                         held_literals_t &&held)
    : json_term_storage_t(std::move(buffer), query_json_memory_t(), std::move(query_json), std::move(held)) {}

json_term_storage_t::json_term_storage_t(std::vector<char> &&buffer, query_json_memory_t &&memory,
                                         rapidjson::Document &&query_json, held_literals_t &&held)
    : buffer_(std::move(buffer)),
      memory_(std::move(memory)),
      query_json_(std::move(query_json)),
      held_(std::move(held)) {
  if (!query_json_.IsArray()) {
    fail_query_shape(
        strprintf("Expected a query to be an array, but found %s.", json_type_name(query_json_.GetType())));
  }
  // An array of one element, a type without a term, is accepted here; root_term and preprocess
  // check for the term themselves.
  const rapidjson::SizeType size = query_json_.Size();
  if (size == 0 || size > 3) {
    fail_query_shape(
        strprintf("Expected 1 to 3 elements in the top-level query, but found %d.", static_cast<int>(size)));
  }
  const rapidjson::Value &type = query_json_[0];
  if (!type.IsNumber()) {
    fail_query_shape(strprintf("Expected a query type as a number, but found %s.", json_type_name(type.GetType())));
  }
  // IsInt has to come before GetInt, which requires an int. A type sent as 1.0 is a double, so it
  // is refused with "Unrecognized QueryType: 1.0."
  if (!type.IsInt() || !Query::QueryType_IsValid(type.GetInt())) {
    fail_query_shape(strprintf("Unrecognized QueryType: %s.", json_number_text(type).c_str()));
  }
  if (size == 3 && !query_json_[2].IsObject()) {
    fail_query_shape(
        strprintf("Expected global optargs as an object, but found %s.", json_type_name(query_json_[2].GetType())));
  }
  check_query_utf8(query_json_);
}

json_term_storage_t::~json_term_storage_t() {
  // A small query's members go as members do.
  if (buffer_.capacity() < large_work_bytes)
    return;
  // A large one's are freed first, without a new document's allocator in their place.
  query_json_.SetNull();
  // The root is null by now, so it refers to nothing in the chunks that this frees.
  query_json_.GetAllocator().Clear();
  // Swapping with an empty vector releases the memory, where clear() would keep the capacity.
  std::vector<char>().swap(buffer_);
  held_ = held_literals_t();
  give_back_free_memory();
}

// A pooled document that still fits its first chunk counts as 65536 bytes, however small that
// chunk really is.
size_t json_term_storage_t::parsed_bytes() {
  return memory_.allocator() != nullptr ? memory_.charged_bytes() : query_json_.GetAllocator().Capacity();
}

raw_term_t json_term_storage_t::root_term() const {
  const rapidjson::Value &query_json = query_json_;
  r_sanity_check(query_json.Size() >= 2);
  return raw_term_t(&query_json[1]);
}

Query::QueryType json_term_storage_t::query_type() const {
  return static_cast<Query::QueryType>(query_json_[0].GetInt());
}

// Reads the optarg without evaluating it, either as a plain boolean or as a DATUM term such as
// [DATUM, true]. Any other value, a computed one included, gives the default, just as a missing
// optarg does.
bool json_term_storage_t::static_optarg_as_bool(std::string_view name, bool default_value) const {
  const rapidjson::Value &query_json = query_json_;
  r_sanity_check(query_json.IsArray());
  if (query_json.Size() < 3) {
    return default_value;
  }
  const rapidjson::Value *_global_optargs = &query_json[2];
  r_sanity_check(_global_optargs->IsObject());
  auto it = _global_optargs->FindMember(
      rapidjson::Value(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size()))));
  if (it == _global_optargs->MemberEnd()) {
    return default_value;
  }
  const rapidjson::Value &value = it->value;
  if (value.IsBool()) {
    return value.GetBool();
  }
  if (value.IsArray() && value.Size() == 2 && value[0].IsNumber() &&
      value[0].GetDouble() == static_cast<double>(Term::DATUM) && value[1].IsBool()) {
    return value[1].GetBool();
  }
  return default_value;
}

// Walks only the main term; the optargs are walked in each_global_optarg, without backtrace
// frames.
void json_term_storage_t::preprocess() {
  rapidjson::Document &query_json = query_json_;
  r_sanity_check(query_json.Size() >= 2);
  preprocess_term_tree(&query_json[1], &query_json.GetAllocator(), backtrace_frames(), &held_);
}

void json_term_storage_t::each_global_optarg(
    const std::function<void(const std::string &name, const raw_term_t &term)> &add) {
  rapidjson::Document &query_json = query_json_;
  r_sanity_check(query_json.IsArray());
  rapidjson::Document::AllocatorType *allocator = &query_json.GetAllocator();
  if (query_json.Size() < 3) {
    query_json.PushBack(rapidjson::Value(rapidjson::kObjectType), *allocator);
  }
  // Taken after the PushBack, which can move the array's elements.
  rapidjson::Value *src = &query_json[2];
  r_sanity_check(src->IsObject());
  // By index: comparing rapidjson's mutable member iterators is ambiguous in C++20.
  for (rapidjson::SizeType i = 0; i < src->MemberCount(); ++i) {
    const auto it = src->MemberBegin() + i;
    preprocess_term_tree(&it->value, allocator, nullptr, &held_);
    add(std::string(it->name.GetString(), it->name.GetStringLength()), raw_term_t(&it->value));
  }
}

namespace {

// The wire form of the function of the database of every query that names none, made once: a query that names
// its tables' databases never compiles it. It is never freed and is held without a count, so that the copies that
// every query and each of its shard reads make write no line that every thread shares.
const std::shared_ptr<const std::vector<char>> &default_db_wire() {
  // Builds the term [DB, ["test"]] and serializes it on the first call; C++ runs this initializer
  // once even when threads race.
  static const std::vector<char> bytes = [] {
    rapidjson::Document term(rapidjson::kArrayType);
    rapidjson::Value db_args(rapidjson::kArrayType);
    db_args.PushBack(rapidjson::Value(rapidjson::StringRef("test")), term.GetAllocator());
    term.PushBack(rapidjson::Value(static_cast<int>(Term::DB)), term.GetAllocator());
    term.PushBack(db_args, term.GetAllocator());
    preprocess_term_tree(&term, &term.GetAllocator());
    return wire_func_bytes(wire_func_t(raw_term_t(&term), {}));
  }();
  static const std::shared_ptr<const std::vector<char>> wire(std::shared_ptr<const void>(), &bytes);
  return wire;
}

}  // namespace

global_optargs_t json_term_storage_t::global_optargs() {
  global_optargs_t optargs;
  each_global_optarg(
      [&optargs](const std::string &name, const raw_term_t &term) { optargs.add_from_term(term, name); });
  // Tested after the query's own optargs are in, so a db that the query names wins.
  if (!optargs.contains("db"))
    optargs.add_default_db(default_db_wire());
  return optargs;
}

wire_term_storage_t::wire_term_storage_t(std::vector<char> &&buffer, rapidjson::Document &&document)
    : wire_term_storage_t(std::move(buffer), query_json_memory_t(), std::move(document)) {}

// The whole document is the term here, not an element of an outer array. A wrong shape fails a
// sanity check and not a client error.
wire_term_storage_t::wire_term_storage_t(std::vector<char> &&buffer, query_json_memory_t &&memory,
                                         rapidjson::Document &&document)
    : buffer_(std::move(buffer)), memory_(std::move(memory)), func_json_(std::move(document)) {
  const rapidjson::Value &func_json = func_json_;
  r_sanity_check(func_json.IsArray());
  r_sanity_check(func_json.Size() >= 1);
}

raw_term_t wire_term_storage_t::root_term() const { return raw_term_t(&func_json_); }

}  // namespace ql
