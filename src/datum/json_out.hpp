#pragma once
// Compact JSON text appended straight to a string buffer, byte for byte as the library's compact writer writes it:
// the same escapes in strings, the same forms of numbers. Strings are copied sixteen bytes at a time, each block
// checked for bytes to escape as it goes (json_chars.hpp); the separators are tracked with one flag, not a stack of
// levels, so the caller keeps arrays and objects balanced and gives every key its value. The writer of numbers into
// memory the caller has made room in serves the writer of stored values (stored_json.hpp) as well.

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stddef.h>
#include <stdint.h>

#include <string_view>

namespace ql {

// Appends the string in quotes, escaped: the quote and the backslash, the control characters below 0x20 (as \b, \t,
// \n, \f, \r or \u00XX) and nothing else; other bytes, UTF-8 or not, are copied as they are.
void append_json_string(rapidjson::StringBuffer *out, const char *bytes, size_t size);

// The most a number takes in write_json_number.
constexpr size_t json_number_room = 25;
// Writes a number as datums are written: an integer up to 2^53 in magnitude as one (i64toa), any other finite number,
// -0.0 among them, as the writer writes a double with its default precision. Returns the end of what it wrote.
char *write_json_number(char *out, double number);

class json_out_t {
 public:
  explicit json_out_t(rapidjson::StringBuffer *out) : out_(out) {}

  // The values; the names are the writer's, so that one walk serves both.
  void Null() { raw("null", 4); }
  void Bool(bool b) { b ? raw("true", 4) : raw("false", 5); }
  void Int64(int64_t i);
  // Finite numbers only, as the writer writes them with its default precision.
  void Double(double d);
  // A datum's number, as write_json_number writes it.
  void Number(double d);
  void String(const char *bytes, size_t size) {
    separate();
    append_json_string(out_, bytes, size);
  }
  void Key(const char *bytes, size_t size) {
    String(bytes, size);
    out_->Put(':');
    first_ = true;
  }
  void StartArray() { open('['); }
  void EndArray() { close(']'); }
  void StartObject() { open('{'); }
  void EndObject() { close('}'); }

  // The separator of a value that the caller then writes whole into the buffer by other means.
  rapidjson::StringBuffer *begin_value() {
    separate();
    return out_;
  }

 private:
  void separate() {
    if (!first_)
      out_->Put(',');
    first_ = false;
  }
  void raw(const char *text, size_t size);
  void open(char bracket) {
    separate();
    out_->Put(bracket);
    first_ = true;
  }
  void close(char bracket) {
    out_->Put(bracket);
    first_ = false;
  }

  rapidjson::StringBuffer *out_;
  // Whether the next value is the first of its array or object, or the value of a key: no comma before it.
  bool first_ = true;
};

// The buffer a compact writer appends to, which the library keeps to its writer: a value that the writer has been
// told of as a raw value of no bytes can then be written with json_out_t in its place.
rapidjson::StringBuffer *writer_buffer(rapidjson::Writer<rapidjson::StringBuffer> *writer);

}  // namespace ql
