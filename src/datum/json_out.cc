// Compact JSON text written straight into a string buffer.
#include "datum/json_out.hpp"

#include <math.h>
#include <rapidjson/internal/dtoa.h>
#include <rapidjson/internal/itoa.h>
#include <string.h>

#include "datum/datum.hpp"
#include "datum/json_chars.hpp"

namespace ql {

namespace {

// Appends the characters of the string, the quotes not included, in pieces of at most this many bytes, each with room
// made for it alone: a long string without escapes takes little more room than its own size.
constexpr size_t piece_size = 4096;

void append_json_chars(rapidjson::StringBuffer *out, const char *bytes, size_t size) {
  const char *const readable = bytes + size;
  while (size > 0) {
    const size_t piece = size < piece_size ? size : piece_size;
    const size_t room = json_chars_room(piece);
    char *start = out->Push(room);
    char *end = write_json_chars(start, bytes, piece, readable);
    out->Pop(room - static_cast<size_t>(end - start));
    bytes += piece;
    size -= piece;
  }
}

// Names the writer's protected stream through a class of its own, which may form a pointer to that member.
struct writer_stream_t : rapidjson::Writer<rapidjson::StringBuffer> {
  static rapidjson::StringBuffer *rapidjson::Writer<rapidjson::StringBuffer>::*member() {
    return &writer_stream_t::os_;
  }
};

}  // namespace

void append_json_string(rapidjson::StringBuffer *out, const char *bytes, size_t size) {
  if (size <= piece_size) {
    // The usual string goes in with its quotes in one piece.
    const size_t room = json_chars_room(size) + 2;
    char *start = out->Push(room);
    start[0] = '"';
    char *end = write_json_chars(start + 1, bytes, size, bytes + size);
    *end++ = '"';
    out->Pop(room - static_cast<size_t>(end - start));
    return;
  }
  out->Put('"');
  append_json_chars(out, bytes, size);
  out->Put('"');
}

char *write_json_number(char *out, double number) {
  int64_t i;
  // Negative zero goes through the double writer, which keeps its sign.
  if (!(number == 0.0 && signbit(number)) && datum_t::number_as_integer(number, &i)) {
    return rapidjson::internal::i64toa(i, out);
  }
  return rapidjson::internal::dtoa(number, out, rapidjson::Writer<rapidjson::StringBuffer>::kDefaultMaxDecimalPlaces);
}

void json_out_t::Int64(int64_t i) {
  separate();
  constexpr size_t room = 21;
  char *start = out_->Push(room);
  const char *end = rapidjson::internal::i64toa(i, start);
  out_->Pop(room - static_cast<size_t>(end - start));
}

void json_out_t::Double(double d) {
  separate();
  constexpr size_t room = 25;
  char *start = out_->Push(room);
  const char *end =
      rapidjson::internal::dtoa(d, start, rapidjson::Writer<rapidjson::StringBuffer>::kDefaultMaxDecimalPlaces);
  out_->Pop(room - static_cast<size_t>(end - start));
}

void json_out_t::Number(double d) {
  separate();
  char *start = out_->Push(json_number_room);
  const char *end = write_json_number(start, d);
  out_->Pop(json_number_room - static_cast<size_t>(end - start));
}

void json_out_t::raw(const char *text, size_t size) {
  separate();
  memcpy(out_->Push(size), text, size);
}

rapidjson::StringBuffer *writer_buffer(rapidjson::Writer<rapidjson::StringBuffer> *writer) {
  return writer->*writer_stream_t::member();
}

}  // namespace ql
