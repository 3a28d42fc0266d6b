/*
 * Parses JSON text into a rapidjson document, either in place or from a buffer of known length,
 * and writes values back as JSON. Both ways of parsing meet in one helper, which puts a
 * number-converting handler between the reader and the document. Writing recurses through arrays
 * and objects and checks the free stack at each container.
 */
#include "qmo_protocol/term_json.hpp"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <string>

#include "errors.hpp"
#include "qmo_protocol/stack_guard.hpp"

namespace ql {

namespace {

// Hands every event of the reader to the document, except that numbers arrive as their text and are converted
// here: the library's own full-precision conversion reads outside its tables for a fraction with some hundreds of
// leading zeros. A number becomes what that conversion makes of it: an integer when it has neither fraction nor
// exponent and fits in 64 bits (signed when negative), otherwise the nearest double.
class exact_numbers_handler_t {
 public:
  explicit exact_numbers_handler_t(rapidjson::Document *doc) : doc_(doc) {}

  bool Null() { return doc_->Null(); }
  bool Bool(bool b) { return doc_->Bool(b); }
  bool Int(int i) { return doc_->Int(i); }
  bool Uint(unsigned u) { return doc_->Uint(u); }
  bool Int64(int64_t i) { return doc_->Int64(i); }
  bool Uint64(uint64_t u) { return doc_->Uint64(u); }
  bool Double(double d) { return doc_->Double(d); }
  // For example, 12 becomes an unsigned integer and -5 a signed one, while 1.5 and 1e3 go straight
  // to strtod. 18446744073709551616 is one too large for 64 bits, so strtoull sets errno and the
  // number ends as a double as well.
  bool RawNumber(const char *str, rapidjson::SizeType length, bool) {
    // The reader has checked the syntax; the text is not terminated.
    const std::string text(str, length);
    if (text.find_first_of(".eE") == std::string::npos) {
      // The conversions set errno on overflow but do not clear it on success, so an old value
      // would look like an overflow.
      errno = 0;
      if (text[0] == '-') {
        const long long value = strtoll(text.c_str(), nullptr, 10);
        if (errno == 0) return doc_->Int64(value);
      } else {
        const unsigned long long value = strtoull(text.c_str(), nullptr, 10);
        if (errno == 0) return doc_->Uint64(value);
      }
    }
    return doc_->Double(strtod(text.c_str(), nullptr));
  }
  bool String(const char *str, rapidjson::SizeType length, bool copy) { return doc_->String(str, length, copy); }
  bool StartObject() { return doc_->StartObject(); }
  bool Key(const char *str, rapidjson::SizeType length, bool copy) { return doc_->Key(str, length, copy); }
  bool EndObject(rapidjson::SizeType count) { return doc_->EndObject(count); }
  bool StartArray() { return doc_->StartArray(); }
  bool EndArray(rapidjson::SizeType count) { return doc_->EndArray(count); }

 private:
  rapidjson::Document *doc_;
};

template <unsigned flags, class stream_t>
rapidjson::ParseResult parse_with_exact_numbers(stream_t *stream, rapidjson::Document *doc) {
  // Populate returns the document, not the outcome, so the lambda leaves the parse result here.
  rapidjson::ParseResult result;
  auto generate = [&](rapidjson::Document &target) {
    exact_numbers_handler_t handler(&target);
    rapidjson::Reader reader;
    // Iterative parsing keeps deeply nested input from using up the call stack.
    result = reader.Parse<flags | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(*stream,
                                                                                                         handler);
    // On false, Populate does not replace the document's value with what was parsed so far.
    return !result.IsError();
  };
  doc->Populate(generate);
  return result;
}

}  // namespace

bool parse_json_in_place(std::vector<char> *text, rapidjson::Document *doc) {
  // Emptiness is tested first because back() on an empty vector is undefined. The terminating zero
  // is what ends the in-place stream.
  guarantee(!text->empty() && text->back() == '\0');
  return parse_json_in_place(text->data(), doc);
}

bool parse_json_in_place(char *text, rapidjson::Document *doc) {
  return !parse_json_in_place_result(text, doc).IsError();
}

// Strings are decoded over the text itself and the document points into it, so the text must
// outlive the document and cannot be parsed a second time.
rapidjson::ParseResult parse_json_in_place_result(char *text, rapidjson::Document *doc) {
  rapidjson::InsituStringStream stream(text);
  return parse_with_exact_numbers<rapidjson::kParseInsituFlag>(&stream, doc);
}

// The text needs no terminating zero, and its strings are copied into the document, so the buffer
// may go once this returns.
bool parse_json_copy(const char *text, size_t length, rapidjson::Document *doc) {
  rapidjson::MemoryStream memory(text, length);
  // The encoded stream skips a leading UTF-8 byte order mark.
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
      // The explicit length keeps strings with embedded zero characters whole.
      writer->String(value.GetString(), value.GetStringLength());
      break;
    case rapidjson::kNumberType:
      // Signed is tried first, so only integers above the int64_t maximum, such as
      // 9223372036854775808, are written as unsigned. A value stored as a double stays one even
      // when it is whole.
      if (value.IsInt64()) {
        writer->Int64(value.GetInt64());
      } else if (value.IsUint64()) {
        writer->Uint64(value.GetUint64());
      } else {
        writer->Double(value.GetDouble());
      }
      break;
    case rapidjson::kArrayType:
      // The call returns only after the whole array is written, so output order holds even when it
      // runs on another coroutine.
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
          writer->Key(member.name.GetString(), member.name.GetStringLength());
          write_json_value(member.value, writer);
        }
        writer->EndObject();
      });
      break;
  }
}

}  // namespace ql
