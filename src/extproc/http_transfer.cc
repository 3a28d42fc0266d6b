// The libcurl easy interface over one transfer: options, callbacks that keep what arrives (bounded), attempts, and
// the outcome of the final response.

#include "extproc/http_transfer.hpp"

#include <ctype.h>
#include <curl/curl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <optional>

#include "base/utils.hpp"
#include "base/version.hpp"
#include "extproc/curl_exc.hpp"
#include "extproc/http_connect_check.hpp"
#include "extproc/http_curl_option.hpp"
#include "extproc/http_response.hpp"

namespace {

// Performs one HTTP request with libcurl and fills in its result. All attempts share one easy
// handle and one state object: set_options ties the callbacks to the state, and during a perform
// they store body and headers in it or feed the upload from it. A callback failure is recorded in
// the state and thrown after libcurl has returned, while a refused destination ends the request at
// once. When the attempts are over, the last outcome decides between an error and a body typed by
// the requested format or the content type.
const char *const user_agent = "Quillmoor/" QUILLMOOR_VERSION;

// What libcurl's callbacks see. A failure inside a callback is kept here and raised once the transfer returned.
struct http_transfer_state_t {
  explicit http_transfer_state_t(const http_destinations_t *destinations)
      : header_list(nullptr), upload_pos(0), connect_check(destinations) {}
  ~http_transfer_state_t() { curl_slist_free_all(header_list); }
  http_transfer_state_t(const http_transfer_state_t &) = delete;
  http_transfer_state_t &operator=(const http_transfer_state_t &) = delete;

  // Owned here: libcurl keeps only the pointer it is given, so the list has to last through every
  // attempt.
  curl_slist *header_list;
  size_t upload_pos;
  // Must not change once the options are set, as CURLOPT_POSTFIELDS points into it without a copy.
  std::string upload_data;
  std::string body;
  std::string header_text;
  std::optional<std::string> callback_error;
  http_connect_check_t connect_check;
};

class curl_handle_t {
 public:
  curl_handle_t() : handle_(curl_easy_init()) {}
  ~curl_handle_t() {
    if (handle_ != nullptr)
      curl_easy_cleanup(handle_);
  }
  curl_handle_t(const curl_handle_t &) = delete;
  curl_handle_t &operator=(const curl_handle_t &) = delete;
  CURL *get() const { return handle_; }

 private:
  CURL *handle_;
};

// The callbacks' byte count, which must fit 32 bits.
size_t callback_bytes(size_t size, size_t nmemb, const char *name) {
  // Also keeps the division below from dividing by zero.
  if (nmemb == 0)
    return 0;
  // Dividing avoids an overflow in the check itself. For 65536 items of 65536 bytes the quotient
  // is 65535, so the size is refused; 65535 items give 65537 and pass.
  if (size > UINT32_MAX / nmemb)
    throw curl_exc_t(strprintf("%s data size too large", name));
  return size * nmemb;
}

// Appends to a bounded buffer; a failure is recorded, and the count of 0 fails the transfer.
size_t keep_bytes(const char *ptr, size_t size, size_t nmemb, std::string *out, http_transfer_state_t *state,
                  const char *name) {
  try {
    const size_t bytes = callback_bytes(size, nmemb, name);
    // The buffer's size is capped before the subtraction, so the room left cannot wrap below zero.
    // With a limit of 100 and 90 bytes held, 10 more fit and 11 are refused.
    if (bytes > http_max_received_bytes - std::min(out->size(), http_max_received_bytes))
      throw curl_exc_t(strprintf("%s data size too large", name));
    out->append(ptr, bytes);
    return bytes;
  } catch (const curl_exc_t &e) {
    // The exception stops here, because it must not travel through libcurl's C frames.
    // raise_callback_error throws the text again later.
    state->callback_error = e.what();
    return 0;
  }
}

size_t body_callback(char *ptr, size_t size, size_t nmemb, void *userdata) {
  auto *state = static_cast<http_transfer_state_t *>(userdata);
  return keep_bytes(ptr, size, nmemb, &state->body, state, "write body");
}

size_t header_callback(char *ptr, size_t size, size_t nmemb, void *userdata) {
  auto *state = static_cast<http_transfer_state_t *>(userdata);
  return keep_bytes(ptr, size, nmemb, &state->header_text, state, "write header");
}

size_t read_callback(char *buffer, size_t size, size_t nitems, void *userdata) {
  auto *state = static_cast<http_transfer_state_t *>(userdata);
  try {
    const size_t bytes = callback_bytes(size, nitems, "read");
    // Once all is sent this is 0, which libcurl takes as the end of the upload.
    const size_t n = std::min(bytes, state->upload_data.size() - state->upload_pos);
    memcpy(buffer, state->upload_data.data() + state->upload_pos, n);
    state->upload_pos += n;
    return n;
  } catch (const curl_exc_t &e) {
    state->callback_error = e.what();
    // A 0 would look like a normal end of the data, so a failure needs the abort code.
    return CURL_READFUNC_ABORT;
  }
}

// A retry or a redirect starts the upload again.
int seek_callback(void *userdata, curl_off_t offset, int origin) {
  auto *state = static_cast<http_transfer_state_t *>(userdata);
  // The sign is checked before the cast, which would turn a negative offset into a huge one. An
  // offset equal to the size is valid and means that nothing is left to send.
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > state->upload_data.size())
    return CURL_SEEKFUNC_FAIL;
  state->upload_pos = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

std::string escape(CURL *handle, const std::string &text) {
  // A length of 0 would tell curl_easy_escape to measure the string itself, so empty text is
  // answered here.
  if (text.empty())
    return text;
  char *escaped = curl_easy_escape(handle, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr)
    throw curl_exc_t("encode string");
  // Copied so that libcurl's buffer can be freed at once with curl_free, the function it requires.
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

std::string encode_pairs(CURL *handle, const std::map<std::string, std::string> &pairs) {
  std::string out;
  for (const auto &pair : pairs) {
    // After the first pair the text holds at least its '=', so this test is enough to place the
    // separators: a with "1 2" and b with "3" give a=1%202&b=3, in the map's key order.
    if (!out.empty())
      out += '&';
    out += escape(handle, pair.first);
    out += '=';
    out += escape(handle, pair.second);
  }
  return out;
}

std::map<std::string, std::string> param_pairs(const ql::datum_t &params) {
  std::map<std::string, std::string> pairs;
  // Parameters that are unset or not an object count as none, which leaves the URL unchanged.
  if (!params.has() || params.get_type() != ql::datum_t::R_OBJECT)
    return pairs;
  for (size_t i = 0; i < params.obj_size(); ++i) {
    const auto pair = params.get_pair(i);
    const std::string key = pair.first.to_std();
    switch (pair.second.get_type()) {
      case ql::datum_t::R_NUM:
        // Twenty significant digits are more than a double needs to be read back exactly: 3 is
        // sent as 3, and 0.1 as 0.10000000000000000555.
        pairs[key] = strprintf("%.20g", pair.second.as_num());
        break;
      case ql::datum_t::R_STR:
        pairs[key] = pair.second.as_str().to_std();
        break;
      case ql::datum_t::R_NULL:
        pairs[key] = "";
        break;
      default:
        throw curl_exc_t(strprintf("expected `params.%s` to be a NUMBER, STRING, or nullptr, but found %s",
                                   key.c_str(), pair.second.get_type_name().c_str()));
    }
  }
  return pairs;
}

void set_method_options(CURL *handle, const http_request_spec_t &spec, http_transfer_state_t *state) {
  switch (spec.method) {
    case http_request_method_t::GET:
      set_curl_option(handle, CURLOPT_HTTPGET, 1L, "HTTP GET");
      return;
    case http_request_method_t::HEAD:
      set_curl_option(handle, CURLOPT_NOBODY, 1L, "HTTP HEAD");
      return;
    case http_request_method_t::POST:
      // Stored in the state, not in a local, since libcurl reads it during each perform. The form
      // fields win over data when there are any.
      state->upload_data = spec.form_data.empty() ? spec.data : encode_pairs(handle, spec.form_data);
      set_curl_option(handle, CURLOPT_POST, 1L, "HTTP POST");
      set_curl_option(handle, CURLOPT_POSTFIELDS, state->upload_data.c_str(), "HTTP POST DATA");
      // With the size given, libcurl does not look for a terminating zero, so data may contain
      // zero bytes.
      set_curl_option(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(state->upload_data.size()),
                      "HTTP POST DATA SIZE");
      return;
    case http_request_method_t::PUT:
    case http_request_method_t::PATCH:
    case http_request_method_t::DELETE:
      // This alone makes the request a PUT. For PATCH and DELETE the custom request replaces just
      // the method word, and the upload works the same way.
      set_curl_option(handle, CURLOPT_UPLOAD, 1L, "HTTP PUT");
      if (spec.method == http_request_method_t::PATCH)
        set_curl_option(handle, CURLOPT_CUSTOMREQUEST, "PATCH", "HTTP PATCH");
      if (spec.method == http_request_method_t::DELETE)
        set_curl_option(handle, CURLOPT_CUSTOMREQUEST, "DELETE", "HTTP DELETE");
      // Also an empty body is read from the state, never from standard input.
      state->upload_data = spec.data;
      set_curl_option(handle, CURLOPT_READFUNCTION, &read_callback, "READ FUNCTION");
      set_curl_option(handle, CURLOPT_READDATA, static_cast<void *>(state), "READ DATA");
      // Lets libcurl rewind the upload when it has to send the body again within one perform, for
      // instance on a redirect.
      set_curl_option(handle, CURLOPT_SEEKFUNCTION, &seek_callback, "SEEK FUNCTION");
      set_curl_option(handle, CURLOPT_SEEKDATA, static_cast<void *>(state), "SEEK DATA");
      // Taken after upload_data is filled; it announces the length of the body to the server.
      set_curl_option(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(state->upload_data.size()),
                      "DATA SIZE");
      return;
  }
}

void set_options(CURL *handle, const http_request_spec_t &spec, http_transfer_state_t *state) {
  set_curl_option(handle, CURLOPT_WRITEFUNCTION, &body_callback, "WRITE FUNCTION");
  set_curl_option(handle, CURLOPT_WRITEDATA, static_cast<void *>(state), "WRITE DATA");
  set_curl_option(handle, CURLOPT_HEADERFUNCTION, &header_callback, "HEADER FUNCTION");
  set_curl_option(handle, CURLOPT_HEADERDATA, static_cast<void *>(state), "HEADER DATA");
  // Only http and https, on redirects too.
  set_curl_option(handle, CURLOPT_PROTOCOLS_STR, "http,https", "PROTOCOLS");
  set_curl_option(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https", "REDIRECT PROTOCOLS");
  // The header parser reads HTTP/1.x status lines.
  set_curl_option(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1), "HTTP VERSION");
  set_curl_option(handle, CURLOPT_USERAGENT, user_agent, "USER AGENT");
  set_curl_option(handle, CURLOPT_ACCEPT_ENCODING, "", "ACCEPT ENCODING");
  // Keeps libcurl from using signals, such as an alarm around name lookups.
  set_curl_option(handle, CURLOPT_NOSIGNAL, 1L, "NOSIGNAL");
  set_curl_option(handle, CURLOPT_COOKIEFILE, "", "COOKIEFILE");
  // The proxy is the server's setting alone, never one of the environment's: an empty one means none, and a named
  // one serves every host.
  set_curl_text(handle, CURLOPT_PROXY, spec.proxy, "PROXY");
  set_curl_text(handle, CURLOPT_NOPROXY, "", "NO PROXY");
  state->connect_check.install(handle, !spec.proxy.empty());
  if (spec.auth.type != http_auth_type_t::NONE) {
    // Exactly one scheme is named, so libcurl does not choose another that the server may offer.
    const long type = spec.auth.type == http_auth_type_t::BASIC ? CURLAUTH_BASIC : CURLAUTH_DIGEST;
    set_curl_option(handle, CURLOPT_HTTPAUTH, type, "HTTP AUTH TYPE");
    set_curl_text(handle, CURLOPT_USERNAME, spec.auth.username, "HTTP AUTH USERNAME");
    set_curl_text(handle, CURLOPT_PASSWORD, spec.auth.password, "HTTP AUTH PASSWORD");
  }
  set_curl_text(handle, CURLOPT_URL, http_request_url(spec.url, spec.url_params), "URL");
  // With 0 redirects a 302 is itself the final response and ends as "status code 302". With 1, a
  // second redirect makes the perform fail with libcurl's own error.
  set_curl_option(handle, CURLOPT_FOLLOWLOCATION, spec.max_redirects != 0 ? 1L : 0L, "ALLOW REDIRECT");
  set_curl_option(handle, CURLOPT_MAXREDIRS, static_cast<long>(spec.max_redirects), "MAX REDIRECTS");
  set_curl_option(handle, CURLOPT_SSL_VERIFYPEER, spec.verify ? 1L : 0L, "SSL VERIFY PEER");
  // The value 2 demands that the certificate names the host; together with the peer check,
  // spec.verify turns both on or off.
  set_curl_option(handle, CURLOPT_SSL_VERIFYHOST, spec.verify ? 2L : 0L, "SSL VERIFY HOST");
  for (const std::string &line : spec.header) {
    // On failure curl_slist_append returns null and leaves the old list alone. Testing before
    // assigning keeps that list in the state, whose destructor frees it.
    curl_slist *list = curl_slist_append(state->header_list, curl_text(line, "HEADER"));
    if (list == nullptr)
      throw curl_exc_t("appending header, allocation failure");
    state->header_list = list;
  }
  if (state->header_list != nullptr)
    set_curl_option(handle, CURLOPT_HTTPHEADER, state->header_list, "HEADER");
  // Runs after the options above and fills upload_data, which must then stay as it is until the
  // last attempt.
  set_method_options(handle, spec, state);
  for (const std::string &line : spec.cookies) set_curl_text(handle, CURLOPT_COOKIELIST, line, "COOKIELIST");
}

// Statuses that may pass on a later try. Others, such as 404 or 501, end the attempts with the
// first response.
bool is_retried_status(long status) {
  return status == 408 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Failures of connecting, sending or receiving count as an attempt and are tried again; other
// codes end the request with libcurl's text.
bool is_retried_code(CURLcode code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR;
}

// Raises what a callback recorded during the last perform.
void raise_callback_error(http_transfer_state_t *state) {
  if (state->callback_error.has_value())
    throw curl_exc_t(*state->callback_error);
}

// Provisional responses, redirects and earlier attempts leave only the final response's header block.
std::string last_header_block(const std::string &text) {
  const size_t last = text.rfind("\r\n\r\n");
  // A position of 0 is excluded because last - 1 would wrap around and search the whole text
  // again.
  if (last == std::string::npos || last == 0)
    return text;
  const size_t before = text.rfind("\r\n\r\n", last - 1);
  // In H1\r\n\r\nH2\r\n\r\n the last separator is at 8 and the one before at 2, so the text from 6
  // on is returned: H2 with its blank line. With a single block the whole text is kept.
  return before == std::string::npos ? text : text.substr(before + 4);
}

std::vector<std::string> cookie_lines(CURL *handle) {
  curl_slist *list = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &list) != CURLE_OK)
    throw curl_exc_t("failed to get a list of cookies from the session");
  std::vector<std::string> lines;
  // The lines are copied because the list, which belongs to the caller, is freed right after.
  // Without cookies it is null, and both steps do nothing.
  for (curl_slist *item = list; item != nullptr; item = item->next) lines.push_back(item->data);
  curl_slist_free_all(list);
  return lines;
}

std::string lower_case(const char *text) {
  // libcurl gives null when the response had no Content-Type; as empty text it matches no prefix,
  // and the body stays plain text.
  std::string out = text == nullptr ? "" : text;
  for (char &c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// Comparing only the start lets parameters follow: application/json; charset=utf-8 still counts as
// application/json.
bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// Has to run after the last perform on the same handle, as the content type is read from it. An
// explicit format overrides whatever the server declared.
void type_body(CURL *handle, const http_request_spec_t &spec, const std::string &body, http_request_result_t *result) {
  switch (spec.result_format) {
    case http_result_format_t::TEXT:
      result->body = ql::datum_t(body);
      return;
    case http_result_format_t::JSON:
      parse_json_body(body, spec.limits, spec.version, false, result);
      return;
    case http_result_format_t::JSONP:
      parse_jsonp_body(body, spec.limits, spec.version, false, result);
      return;
    case http_result_format_t::BINARY:
      result->body = ql::datum_t::binary(datum_string_t(body));
      return;
    case http_result_format_t::AUTO:
      break;
  }
  char *content_type = nullptr;
  // The string belongs to the handle and is not freed here; lower_case copies it.
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type);
  const std::string type = lower_case(content_type);
  // These come before application/json, which is a prefix of application/json-p and would
  // otherwise claim it.
  if (starts_with(type, "text/javascript") || starts_with(type, "application/json-p") ||
      starts_with(type, "text/json-p")) {
    // JSON, else JSONP, else the text itself.
    parse_json_body(body, spec.limits, spec.version, true, result);
    if (!result->error.empty()) {
      // The error is the only sign of failure, and a successful parse does not reset it, so it is
      // cleared before each further try.
      result->error.clear();
      parse_jsonp_body(body, spec.limits, spec.version, true, result);
      if (!result->error.empty()) {
        result->error.clear();
        result->body = ql::datum_t(body);
      }
    }
  } else if (starts_with(type, "application/json")) {
    parse_json_body(body, spec.limits, spec.version, false, result);
  } else if (starts_with(type, "audio/") || starts_with(type, "image/") || starts_with(type, "video/") ||
             starts_with(type, "application/octet-stream")) {
    result->body = ql::datum_t::binary(datum_string_t(body));
  } else {
    result->body = ql::datum_t(body);
  }
}

}  // namespace

std::string http_request_url(const std::string &url, const ql::datum_t &params) {
  // A handle of its own, used just for escaping, so the URL can be built apart from any transfer.
  curl_handle_t handle;
  if (handle.get() == nullptr)
    throw curl_exc_t("initialization");
  const std::string encoded = encode_pairs(handle.get(), param_pairs(params));
  if (encoded.empty())
    return url;
  const char *joint = url.find('?') != std::string::npos ? "&" : url.find('/') != std::string::npos ? "?" : "/?";
  return url + joint + encoded;
}

void perform_http_request(const http_request_spec_t &spec, http_request_result_t *result) {
  curl_handle_t handle;
  if (handle.get() == nullptr) {
    result->error = "initialization";
    return;
  }
  http_transfer_state_t state(&spec.destinations);
  set_options(handle.get(), spec, &state);

  CURLcode code = CURLE_OK;
  long status = 0;
  bool status_read = true;
  uint64_t failed = 0;
  // Counts failed attempts only. With 5 allowed and the statuses 503, 503 and 200, failed reaches
  // 2 and the third response leaves the loop.
  while (failed < spec.attempts) {
    // An earlier attempt may have read part of the upload; this one has to send it from the first
    // byte.
    state.upload_pos = 0;
    // Otherwise a refusal from an earlier attempt could be taken for one of this attempt.
    state.connect_check.clear();
    code = curl_easy_perform(handle.get());
    // Comes before the code is judged, since libcurl reports only a general failure where the
    // callback recorded the cause.
    raise_callback_error(&state);
    // A refused destination is final: another attempt would be refused as well.
    if (code != CURLE_OK && state.connect_check.refusal().has_value()) {
      result->error = *state.connect_check.refusal();
      return;
    }
    if (is_retried_code(code)) {
      ++failed;
    } else if (code != CURLE_OK) {
      result->error = curl_easy_strerror(code);
      return;
    } else {
      const CURLcode info = curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
      if (info != CURLE_OK) {
        // Keeps the reason in code, where the message below reads it; status_read tells this case
        // from a failed transfer.
        code = info;
        status_read = false;
        break;
      }
      // Any other status is final, whether it is a success or not; the range check below sorts
      // them.
      if (!is_retried_status(status))
        break;
      ++failed;
    }
    // Only another attempt discards the body. After two 503 responses with 2 attempts allowed, the
    // second body is still there to be returned with the error.
    if (failed < spec.attempts)
      state.body.clear();
  }
  // header_text was not cleared between attempts, so it may hold many blocks by now.
  state.header_text = last_header_block(state.header_text);

  // Has to be the first case: with no attempt made, code is still CURLE_OK and status 0, which
  // would read as a status error.
  if (spec.attempts == 0) {
    result->error = "could not perform, no attempts allowed";
  } else if (code == CURLE_SEND_ERROR) {
    // Transfer codes are tested before the status, which may be left from an earlier attempt:
    // after a 503 followed by a send error, status still holds 503.
    result->error = "error when sending data";
  } else if (code == CURLE_RECV_ERROR) {
    result->error = "error when receiving data";
  } else if (code == CURLE_COULDNT_CONNECT) {
    result->error = "could not connect to server";
  } else if (!status_read) {
    result->error = strprintf("reading response code, '%s'", curl_easy_strerror(code));
  } else if (status < 200 || status > 299) {
    // A failed status still returns what the server said, its headers and the body as plain text
    // whatever format was asked for, along with the error.
    if (!state.header_text.empty())
      result->header = parse_response_headers(state.header_text);
    if (!state.body.empty())
      result->body = ql::datum_t(state.body);
    result->error = strprintf("status code %ld", status);
  } else {
    result->header = parse_response_headers(state.header_text);
    result->cookies = cookie_lines(handle.get());
    // A HEAD response carries no body, and running empty text through the JSON rules would turn a
    // success into a parse error.
    if (spec.method == http_request_method_t::HEAD) {
      result->body = ql::datum_t::null();
    } else {
      type_body(handle.get(), spec, state.body, result);
    }
  }
}
