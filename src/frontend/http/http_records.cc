// Requests, responses, methods and status phrases.

#include "frontend/http/http_records.hpp"

#include <ctype.h>

#include "base/errors.hpp"

namespace {

// Keeps the storage rules of requests and responses and maps method words and status codes. Header
// names are lower-cased both when stored and when looked up, so the two sides meet on one
// spelling, and the first value of a name wins. Query parameters skip that step and match exactly.
// Response bodies set through set_body get their type and length headers together with the
// content.
std::string lower_cased(const std::string &text) {
  std::string result = text;
  for (char &c : result) {
    // tolower is undefined for negative values other than EOF, which a signed char above 127 would
    // become without the cast.
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  return result;
}

void add_first_header_line(std::map<std::string, std::string> *header_lines, const std::string &name,
                           const std::string &value) {
  // emplace leaves an existing entry untouched, so adding "Host" after "host" keeps the earlier
  // value.
  header_lines->emplace(lower_cased(name), value);
}

}  // namespace

std::optional<http_method_t> http_method_from_word(const std::string &word) {
  static const std::map<std::string, http_method_t> methods = {
      {"HEAD", http_method_t::HEAD},       {"GET", http_method_t::GET},         {"POST", http_method_t::POST},
      {"PUT", http_method_t::PUT},         {"DELETE", http_method_t::DELETE},   {"TRACE", http_method_t::TRACE},
      {"OPTIONS", http_method_t::OPTIONS}, {"CONNECT", http_method_t::CONNECT}, {"PATCH", http_method_t::PATCH}};
  auto it = methods.find(word);
  if (it == methods.end()) {
    return std::nullopt;
  }
  return it->second;
}

http_req_t::http_req_t() : method(http_method_t::GET) {}

http_req_t::http_req_t(const std::string &resource_path) : resource(resource_path), method(http_method_t::GET) {}

// Only the path is cut to start at the iterator; the other fields, body included, are copied
// whole.
http_req_t::http_req_t(const http_req_t &other, const http_resource_t::iterator &resource_start)
    : resource(other.resource, resource_start),
      peer(other.peer),
      method(other.method),
      query_params(other.query_params),
      version(other.version),
      header_lines(other.header_lines),
      body(other.body) {}

std::optional<std::string> http_req_t::find_header_line(const std::string &name) const {
  auto it = header_lines.find(lower_cased(name));
  if (it == header_lines.end()) {
    return std::nullopt;
  }
  return it->second;
}

bool http_req_t::has_header_line(const std::string &name) const { return find_header_line(name).has_value(); }

std::optional<std::string> http_req_t::find_query_param(const std::string &name) const {
  auto it = query_params.find(name);
  if (it == query_params.end()) {
    return std::nullopt;
  }
  return it->second;
}

void http_req_t::add_header_line(const std::string &name, const std::string &value) {
  add_first_header_line(&header_lines, name, value);
}

// Code 0 has no status phrase, so a real code must be set before http_status_phrase sees it.
http_res_t::http_res_t() : code(0) {}

http_res_t::http_res_t(int32_t status) : code(status) {}

http_res_t::http_res_t(int32_t status, const std::string &content_type, const std::string &content) : code(status) {
  set_body(content_type, content);
}

void http_res_t::add_header_line(const std::string &name, const std::string &value) {
  add_first_header_line(&header_lines, name, value);
}

void http_res_t::set_body(const std::string &content_type, const std::string &content) {
  // The names are spelled in lower case because that is how the map stores them. Since
  // add_header_line keeps an older value, an earlier Content-Length would otherwise survive and
  // disagree with the new body.
  for (const char *name : {"content-type", "content-length"}) {
    auto it = header_lines.find(name);
    guarantee(it == header_lines.end());
  }
  guarantee(body.size() == 0);
  add_header_line("Content-Type", content_type);
  add_header_line("Content-Length", std::to_string(content.size()));
  body = content;
}

http_head_decision_t http_app_t::handle_head(const http_req_t &, http_res_t *, const signal_t *) {
  // The limit is INT64_MAX, so the server's minimum of announced size and limit is the announced
  // size.
  return http_head_decision_t::read_whole_body();
}

const char *http_status_phrase(int32_t code) {
  switch (code) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    default:
      // A code without a case ends here, so a new status needs its phrase added above before it is
      // sent.
      unreachable();
  }
}

http_res_t http_error_res(const std::string &content, int32_t code) {
  return http_res_t(code, "application/text", content);
}
