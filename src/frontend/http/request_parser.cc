// The HTTP request parser.

#include "frontend/http/request_parser.hpp"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

#include <string>

namespace {

constexpr int32_t PARSED = 0;

// Splits the query string at every "&" and each piece at its first "="; nothing is decoded and the first value of
// a name stays.
void parse_query_params(const std::string &query, std::map<std::string, std::string> *params) {
  if (query.empty()) {
    return;
  }
  size_t piece_start = 0;
  for (;;) {
    const size_t ampersand = query.find('&', piece_start);
    const std::string piece =
        query.substr(piece_start, ampersand == std::string::npos ? std::string::npos : ampersand - piece_start);
    const size_t equals = piece.find('=');
    if (equals == std::string::npos) {
      params->emplace(piece, std::string());
    } else {
      params->emplace(piece.substr(0, equals), piece.substr(equals + 1));
    }
    if (ampersand == std::string::npos) {
      return;
    }
    piece_start = ampersand + 1;
  }
}

// The body's length, or the status code that refuses it: the C library's reading of a decimal number, with no
// digits, a minus sign or anything but blanks after the digits refused, and a length over the bound too large.
int32_t parse_content_length(const std::string &text, int64_t *length_out) {
  const char *begin = text.c_str();
  char *end;
  errno = 0;
  const long long value = strtoll(begin, &end, 10);
  const bool overflow = errno == ERANGE;
  if (end == begin) {
    return 400;
  }
  for (const char *rest = end; *rest != '\0'; ++rest) {
    if (*rest != ' ' && *rest != '\t') {
      return 400;
    }
  }
  for (const char *digits = begin; digits != end; ++digits) {
    if (*digits == '-') {
      return 400;
    }
  }
  if (overflow || value > HTTP_MAX_BODY_SIZE) {
    return 413;
  }
  *length_out = value;
  return PARSED;
}

int32_t parse_request_line(tcp_line_reader_t *reader, http_req_t *request, const signal_t *closer) {
  // The request line's CR LF comes on top of its bound.
  size_t budget = HTTP_MAX_REQUEST_LINE_SIZE + 2;
  try {
    const std::optional<http_method_t> method = http_method_from_word(reader->read_word(closer, budget));
    if (!method.has_value()) {
      return 400;
    }
    request->method = *method;
    budget -= reader->last_consumed();

    const std::string target = reader->read_word(closer, budget);
    budget -= reader->last_consumed();
    const size_t question_mark = target.find('?');
    if (!request->resource.assign(target.substr(0, question_mark))) {
      return 400;
    }
    if (question_mark != std::string::npos) {
      parse_query_params(target.substr(question_mark + 1), &request->query_params);
    }

    const std::string rest = reader->read_line(closer, budget);
    if (rest.compare(0, 5, "HTTP/") == 0) {
      request->version = rest.substr(5);
    }
  } catch (const line_too_long_exc_t &) {
    return 414;
  }
  return PARSED;
}

int32_t parse_header_lines(tcp_line_reader_t *reader, http_req_t *request, const signal_t *closer) {
  size_t budget = HTTP_MAX_HEADER_SECTION_SIZE;
  try {
    for (;;) {
      const std::string line = reader->read_line(closer, budget);
      budget -= reader->last_consumed();
      if (line.empty()) {
        return PARSED;
      }
      const size_t colon = line.find(':');
      if (colon == std::string::npos) {
        return 400;
      }
      const size_t value_start = line.find_first_not_of(' ', colon + 1);
      request->add_header_line(line.substr(0, colon),
                               value_start == std::string::npos ? std::string() : line.substr(value_start));
    }
  } catch (const line_too_long_exc_t &) {
    return 431;
  }
}

}  // namespace

int32_t parse_http_request_head(tcp_line_reader_t *reader, http_req_t *request, int64_t *body_size,
                                const signal_t *closer) {
  int32_t result = parse_request_line(reader, request, closer);
  if (result != PARSED) {
    return result;
  }
  result = parse_header_lines(reader, request, closer);
  if (result != PARSED) {
    return result;
  }
  *body_size = 0;
  const std::optional<std::string> content_length = request->find_header_line("content-length");
  return content_length.has_value() ? parse_content_length(*content_length, body_size) : PARSED;
}
