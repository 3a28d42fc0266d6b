// The gzip step of the HTTP server.

#include "frontend/http/gzip.hpp"

#include <errno.h>
#include <math.h>
#include <re2/re2.h>
#include <stdlib.h>
#include <zlib.h>

#include <limits>
#include <map>
#include <optional>
#include <string>

namespace {

constexpr size_t MIN_COMPRESSED_BODY_SIZE = 512;

const RE2 &coding_pattern() {
  static const RE2 *const pattern = [] {
    RE2::Options options;
    options.set_log_errors(false);
    return new RE2("^\\s*([\\w-]+|\\*)\\s*(?:;\\s*q\\s*=\\s*([0-9]+(?:\\.[0-9]+)?)\\s*)?(?:,|$)", options);
  }();
  return *pattern;
}

// Every coding's weight text (empty: none given), the first of each name; nothing when text is left that is no
// coding.
std::optional<std::map<std::string, std::string>> parse_codings(const std::string &accept_encoding) {
  std::map<std::string, std::string> codings;
  re2::StringPiece rest(accept_encoding);
  while (!rest.empty()) {
    std::string name;
    std::string weight;
    if (!RE2::Consume(&rest, coding_pattern(), &name, &weight)) {
      return std::nullopt;
    }
    codings.emplace(name, weight);
  }
  return codings;
}

// The weight of a coding: 1 without a q text, else the number; nothing when no number or no finite non-zero
// result of a range error comes out.
std::optional<double> coding_weight(const std::string &weight_text) {
  if (weight_text.empty()) {
    return 1.0;
  }
  const char *begin = weight_text.c_str();
  char *end;
  errno = 0;
  const double weight = strtod(begin, &end);
  if (end == begin || (errno == ERANGE && (isinf(weight) || weight == 0.0))) {
    return std::nullopt;
  }
  return weight;
}

bool gzip_into(const std::string &body, std::string *compressed) {
  // One deflate call takes at most 4 GiB at a time; a larger body goes out as it is.
  if (body.size() > std::numeric_limits<uInt>::max()) {
    return false;
  }
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  std::string out(body.size(), '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef *>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int deflated = deflate(&stream, Z_FINISH);
  const int ended = deflateEnd(&stream);
  if (deflated != Z_STREAM_END || ended != Z_OK) {
    return false;
  }
  out.resize(stream.total_out);
  *compressed = std::move(out);
  return true;
}

}  // namespace

bool accept_encoding_allows_gzip(const std::string &accept_encoding) {
  const std::optional<std::map<std::string, std::string>> codings = parse_codings(accept_encoding);
  if (!codings.has_value()) {
    return false;
  }
  std::optional<double> gzip, identity, star;
  for (const auto &[name, weight_text] : *codings) {
    const std::optional<double> weight = coding_weight(weight_text);
    if (!weight.has_value()) {
      return false;
    }
    if (name == "gzip") {
      gzip = weight;
    } else if (name == "identity") {
      identity = weight;
    } else if (name == "*") {
      star = weight;
    }
  }
  // Equal weights favour compression.
  if (gzip.has_value()) {
    return *gzip != 0 && !(identity.has_value() && *identity > *gzip) && !(star.has_value() && *star > *gzip);
  }
  return star.has_value() && *star != 0 && !(identity.has_value() && *identity > *star);
}

void maybe_gzip_response(const http_req_t &request, http_res_t *response) {
  if (response->body.size() < MIN_COMPRESSED_BODY_SIZE) {
    return;
  }
  const std::optional<std::string> accept_encoding = request.find_header_line("accept-encoding");
  if (!accept_encoding.has_value() || accept_encoding->empty() || !accept_encoding_allows_gzip(*accept_encoding)) {
    return;
  }
  std::string compressed;
  if (!gzip_into(response->body, &compressed)) {
    return;
  }
  response->body = std::move(compressed);
  auto content_length = response->header_lines.find("content-length");
  if (content_length != response->header_lines.end()) {
    content_length->second = std::to_string(response->body.size());
  }
  response->add_header_line("Content-Encoding", "gzip");
}
