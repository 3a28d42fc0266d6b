/*
 * Reads JSON text into a RapidJSON document and writes values back as text. The parsing functions
 * differ in their input stream and in whether strings stay in the caller's buffer; they share one
 * routine that sets up the reader and its number handling. Writing recurses over the value, asking
 * for enough stack at each nested container.
 */
#include "query/term_json.hpp"

#include <errno.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstddef>
#include <string>

#include "base/errors.hpp"
#include "datum/stack_guard.hpp"
#include "query/term_json_numbers.hpp"

namespace ql {

namespace {

// The reader's stack of open values lies in a buffer of the parse's own, in place, for the depths of usual queries; a
// deeper text takes chunks from the heap.
using pooled_reader_t = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>,
                                                 rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>>;
constexpr size_t reader_stack_in_place = 1024;

// The iterative flag keeps open containers on the reader's own stack, so deep nesting does not
// deepen the call stack. Numbers reach the handler as their text, before any rounding to a double.
template <unsigned flags, class stream_t>
rapidjson::ParseResult parse_with_exact_numbers(stream_t *stream, rapidjson::Document *doc) {
  rapidjson::ParseResult result;
  // Populate hands over the document to receive the values and takes the finished root from it if
  // this returns true. On false the document keeps its previous value, and the error stays in
  // result.
  auto generate = [&](rapidjson::Document &target) {
    exact_numbers_handler_t<rapidjson::Document> handler(&target);
    // Declared before the allocator and the reader that use it, so it outlives both.
    alignas(std::max_align_t) char in_place[reader_stack_in_place];
    rapidjson::CrtAllocator heap;
    rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator> stack_memory(in_place, sizeof(in_place),
                                                                         reader_stack_in_place, &heap);
    // The reader first asks for 1024 / 4 = 256 bytes, which leaves room in the buffer for its
    // stack to grow before the heap is needed.
    pooled_reader_t reader(&stack_memory, reader_stack_in_place / 4);
    result = reader.Parse<flags | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(*stream,
                                                                                                         handler);
    return !result.IsError();
  };
  doc->Populate(generate);
  return result;
}

}  // namespace

bool parse_json_in_place(std::vector<char> *text, rapidjson::Document *doc) {
  // The other overload gets no length and finds the end by the NUL. Testing for empty first keeps
  // back() from being called on an empty vector.
  guarantee(!text->empty() && text->back() == '\0');
  return parse_json_in_place(text->data(), doc);
}

bool parse_json_in_place(char *text, rapidjson::Document *doc) {
  return !parse_json_in_place_result(text, doc).IsError();
}

rapidjson::ParseResult parse_json_in_place_result(char *text, rapidjson::Document *doc) {
  // Decoded strings are written over the text, so the buffer is altered even when parsing fails
  // later on.
  rapidjson::InsituStringStream stream(text);
  return parse_with_exact_numbers<rapidjson::kParseInsituFlag>(&stream, doc);
}

bool parse_json_copy(const char *text, size_t length, rapidjson::Document *doc) {
  // The stream stops at the given length and leaves the text unmodified, so the caller may release
  // it after the call.
  rapidjson::MemoryStream memory(text, length);
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
  return !parse_with_exact_numbers<rapidjson::kParseDefaultFlags>(&stream, doc).IsError();
}

void write_json_value(const rapidjson::Value &value, rapidjson::Writer<rapidjson::StringBuffer> *writer) {
  switch (value.GetType()) {
    case rapidjson::kNullType:
      writer->Null();
      break;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      writer->Bool(value.GetBool());
      break;
    case rapidjson::kStringType:
      writer->String(value.GetString(), value.GetStringLength());
      break;
    case rapidjson::kNumberType:
      // The integer tests come before the double: 9007199254740993 written through a double would
      // come out as 9007199254740992. Values from 2^63 up to 2^64 - 1 fail the first test and take
      // the unsigned branch.
      if (value.IsInt64()) {
        writer->Int64(value.GetInt64());
      } else if (value.IsUint64()) {
        writer->Uint64(value.GetUint64());
      } else {
        writer->Double(value.GetDouble());
      }
      break;
    case rapidjson::kArrayType:
      // Stack room is requested for containers alone, since scalars do not recurse.
      call_with_enough_stack([&]() {
        writer->StartArray();
        for (const rapidjson::Value &item : value.GetArray()) {
          write_json_value(item, writer);
        }
        writer->EndArray();
      });
      break;
    case rapidjson::kObjectType:
      call_with_enough_stack([&]() {
        writer->StartObject();
        for (const auto &member : value.GetObject()) {
          // Passing the length keeps names that contain a NUL whole. Members are written in stored
          // order, and repeated names are not merged.
          writer->Key(member.name.GetString(), member.name.GetStringLength());
          write_json_value(member.value, writer);
        }
        writer->EndObject();
      });
      break;
  }
}

}  // namespace ql
