#pragma once
// The number conversion of the JSON readers of queries and wire terms, between the reader and what builds the
// document.

#include <errno.h>
#include <rapidjson/document.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

namespace ql {

// Hands every event of the reader to the target (a document or another builder of one), except that numbers arrive
// as their text and are converted here: the library's own full-precision conversion reads outside its tables for a
// fraction with some hundreds of leading zeros. A number becomes what that conversion makes of it: an integer when it
// has neither fraction nor exponent and fits in 64 bits (signed when negative), otherwise the nearest double.
template <class target_t>
class exact_numbers_handler_t {
 public:
  explicit exact_numbers_handler_t(target_t *doc) : doc_(doc) {}

  bool Null() { return doc_->Null(); }
  bool Bool(bool b) { return doc_->Bool(b); }
  bool Int(int i) { return doc_->Int(i); }
  bool Uint(unsigned u) { return doc_->Uint(u); }
  bool Int64(int64_t i) { return doc_->Int64(i); }
  bool Uint64(uint64_t u) { return doc_->Uint64(u); }
  bool Double(double d) { return doc_->Double(d); }
  bool RawNumber(const char *str, rapidjson::SizeType length, bool) {
    // The reader has checked the syntax; the text is not terminated. An integer of up to 18 digits, as most are,
    // cannot overflow and is read here.
    const bool negative = str[0] == '-';
    const size_t digits = length - (negative ? 1 : 0);
    if (digits <= 18) {
      uint64_t magnitude = 0;
      size_t i = negative ? 1 : 0;
      for (; i < length && str[i] >= '0' && str[i] <= '9'; ++i) magnitude = magnitude * 10 + (str[i] - '0');
      if (i == length) {
        return negative ? doc_->Int64(-static_cast<int64_t>(magnitude)) : doc_->Uint64(magnitude);
      }
    }
    const std::string text(str, length);
    if (text.find_first_of(".eE") == std::string::npos) {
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
  target_t *doc_;
};

}  // namespace ql
