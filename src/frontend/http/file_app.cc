// Serving the web console's files.

#include "frontend/http/file_app.hpp"

#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "base/log_rate_limit.hpp"
#include "base/time.hpp"
#include "frontend/http/http_date.hpp"
#include "frontend/http/web_assets.hpp"
#include "io/blocking_read_file_stream.hpp"
#include "runtime/run_in_blocker_pool.hpp"

namespace {

// Answers GET requests for the web console out of a fixed table of names. A name must be a key of
// static_web_assets before anything else happens; its content then comes from the table or, when
// an asset directory is set, from the file of that name, read on a blocking thread. No request
// needs its body, so handle_head gives the complete answer by calling handle. The outcome is
// passed on in the result's code, which also decides whether a missing file is logged.
constexpr int64_t ONE_YEAR_SECS = 31536000;
constexpr int64_t READ_PIECE_SIZE = 4096;

// The length is compared first because the subtraction would wrap for a text shorter than the
// ending. For "a.js" and ".js" the comparison starts at 4 - 3 = 1.
bool ends_with(const std::string &text, const char *ending) {
  const std::string suffix(ending);
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Goes by the ending alone and minds the case: "/app.js" is text/javascript, while "/app.JS" falls
// through to text/plain.
const char *web_asset_content_type(const std::string &filename) {
  static const std::pair<const char *, const char *> types[] = {
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".html", "text/html"},
      {".woff", "application/font-woff"},
      {".eot", "application/vnd.ms-fontobject"},
      {".ttf", "application/x-font-ttf"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".png", "image/png"},
      {".gif", "image/gif"},
  };
  for (const auto &[ending, type] : types) {
    if (ends_with(filename, ending)) {
      return type;
    }
  }
  return "text/plain";
}

// The two kinds of log line have a limit each, so that many requests for unknown names do not hold
// back the line about a missing file.
file_http_app_t::file_http_app_t(std::string asset_dir)
    : asset_dir_(std::move(asset_dir)),
      nonwhitelisted_log_limit_(CLIENT_LOG_INTERVAL_MS),
      missing_file_log_limit_(CLIENT_LOG_INTERVAL_MS) {}

http_head_decision_t file_http_app_t::handle_head(const http_req_t &head, http_res_t *result,
                                                  const signal_t *interruptor) {
  handle(head, result, interruptor);
  return http_head_decision_t::answered();
}

void file_http_app_t::handle(const http_req_t &request, http_res_t *result, const signal_t *) {
  if (request.method != http_method_t::GET) {
    *result = http_res_t(405);
    return;
  }
  const std::string path = request.resource.as_string();
  // An empty path and "/" both mean the page; any other path is looked up exactly as it came.
  const std::string filename = path.empty() || path == "/" ? "/index.html" : path;

  // From here on the name is one of the table's keys, so the path opened below is never put
  // together from arbitrary request text.
  auto asset = static_web_assets.find(filename);
  if (asset == static_web_assets.end()) {
    printf_buffer_t quoted;
    // Logs the path as the client sent it, not the name derived from it, and quoted because the
    // client chose its bytes.
    debug_print_quoted_string(&quoted, reinterpret_cast<const uint8_t *>(path.data()), path.size());
    log_rate_limited(
        &nonwhitelisted_log_limit_, log_level_notice,
        "Someone asked for the nonwhitelisted file %s.  If this should be accessible, add it to the static web "
        "assets.",
        quoted.c_str());
    *result = http_res_t(403);
    return;
  }

  // The page itself must never be cached, so that a new console is picked up; what it loads may be kept.
  const int64_t expires = get_secs() + (filename == "/index.html" ? -ONE_YEAR_SECS : ONE_YEAR_SECS);
  result->add_header_line("Expires", format_http_date(expires));
  result->add_header_line("Content-Type", web_asset_content_type(filename));

  // Without a directory the table's own content is the answer, and no file is touched.
  if (asset_dir_.empty()) {
    result->body = asset->second;
    result->code = 200;
    return;
  }
  // The call waits for the read to end, so the lambda may use the locals by reference, and the
  // logging after it is back on the calling thread.
  run_in_blocker_pool([&] { handle_blocking(filename, result); });
  if (result->code == 404) {
    log_rate_limited(&missing_file_log_limit_, log_level_notice,
                     "File %s was requested and is on the whitelist but we didn't find it in the directory.",
                     (asset_dir_ + filename).c_str());
  }
}

void file_http_app_t::handle_blocking(const std::string &filename, http_res_t *result) const {
  blocking_read_file_stream_t stream;
  // The two parts are joined without a separator, so the name has to bring its leading slash. Any
  // failure to open counts as 404, not just a missing file.
  if (!stream.init((asset_dir_ + filename).c_str())) {
    result->code = 404;
    return;
  }
  // Collected apart from the result, so that a read failing halfway answers 500 without part of
  // the file as its body.
  std::string content;
  char piece[READ_PIECE_SIZE];
  for (;;) {
    // Negative is a failure and 0 the end of the file. A file of 10000 bytes read in full pieces
    // comes as 4096, 4096 and 1808, then 0.
    const int64_t count = stream.read(piece, sizeof(piece));
    if (count < 0) {
      result->code = 500;
      return;
    }
    if (count == 0) {
      break;
    }
    content.append(piece, count);
  }
  result->body = std::move(content);
  result->code = 200;
}
