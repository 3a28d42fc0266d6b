// The web console's file app: the whitelist, content types and expiry dates, refusals with their notices, and
// serving from a web-static directory, with the carried files and from a temporary directory.

#include "frontend/http/file_app.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/time.hpp"
#include "frontend/http/http_date.hpp"
#include "frontend/http/web_assets.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"

namespace {
namespace file_app_test {

// 365 days of 86400 seconds; leap days are not counted, so the expected date can fall one calendar
// day off the same date next year.
constexpr int64_t ONE_YEAR_SECS = 31536000;

// The method is set here so that a test wanting another one overwrites a single field. The path
// has to begin with a slash, or the http_req_t constructor throws.
http_req_t get(const std::string &target_path) {
  http_req_t request(target_path);
  request.method = http_method_t::GET;
  return request;
}

// Whether the Expires header is the date one year before or after now, taken around the call.
void expect_expiry(const http_res_t &response, int64_t before, int64_t after, bool in_the_past) {
  const int64_t sign = in_the_past ? -1 : 1;
  // A missing header becomes an empty string, which matches neither date, so the check fails with
  // a message instead of throwing out of at().
  const std::string expires = response.header_lines.count("expires") ? response.header_lines.at("expires") : "";
  // HTTP dates have whole seconds, and the app reads the clock somewhere between before and after.
  // If the second ticks over during the call, say from 1000 to 1001, either one may be the base of
  // the header, so both are accepted.
  EXPECT_TRUE(expires == format_http_date(before + sign * ONE_YEAR_SECS) ||
              expires == format_http_date(after + sign * ONE_YEAR_SECS))
      << expires;
}

// Serves one request and reports the response and the notices logged.
struct served_t {
  http_res_t response;
  // Level and text of each line, in the order logged.
  std::vector<std::pair<log_level_t, std::string>> log;
  // Clock readings in seconds on either side of the handle call, as expect_expiry needs them.
  int64_t before, after;
};

served_t serve(file_http_app_t *app, const http_req_t &request) {
  served_t served;
  // The capture has to exist before handle runs, and its lines are copied out below because it
  // ends with this function.
  test_support::captured_log_t log;
  served.before = get_secs();
  app->handle(request, &served.response, nullptr);
  served.after = get_secs();
  served.log = log.lines;
  return served;
}

// Checks that the three ways to reach an asset agree: the table by position, the map by path and
// the loader by id.
TEST(FileApp, TheTableHoldsEveryListedFile) {
  EXPECT_EQ(167u, web_asset_count);
  EXPECT_EQ(167u, static_web_assets.size());
  // The spot checks pin the order of the table as well as its content, since ids are counted from
  // positions; 166 is the last index of 167 entries.
  EXPECT_STREQ("/cluster-min.js", web_asset_table[0].key);
  EXPECT_STREQ("/index.html", web_asset_table[3].key);
  EXPECT_STREQ("/js/nanoscroller/nanoscroller.css", web_asset_table[166].key);
  for (size_t i = 0; i < web_asset_count; ++i) {
    const web_asset_t &asset = web_asset_table[i];
    // An assertion rather than an expectation, because the at() calls below would throw for a key
    // that is not in the map.
    ASSERT_EQ(1u, static_web_assets.count(asset.key)) << asset.key;
    // Built from the begin and end pointers, so zero bytes inside fonts and images are compared
    // too.
    EXPECT_EQ(std::string(asset.begin, asset.end), static_web_assets.at(asset.key));
    // Ids run on from FIRST_WEB_ASSET_ID in table order: entry 0 has id 1000 and entry 166 has id
    // 1166.
    EXPECT_EQ(static_web_assets.at(asset.key), load_web_asset(FIRST_WEB_ASSET_ID + static_cast<int>(i)));
    EXPECT_FALSE(static_web_assets.at(asset.key).empty()) << asset.key;
  }
}

TEST(FileAppDeathTest, AnUnknownAssetIdStopsTheProgram) {
  // Both ends of the id range are tried: 1000 + 167 = 1167 is one past the last id, and 999 is one
  // before the first. The quoted text is matched against what the dying process prints.
  EXPECT_DEATH(load_web_asset(FIRST_WEB_ASSET_ID + 167), "no web asset with id 1167");
  EXPECT_DEATH(load_web_asset(999), "no web asset with id 999");
}

TEST(FileApp, ServesCarriedFilesWithTypeAndExpiry) {
  struct case_t {
    // The path asked for; it differs from the file whose content is expected only for "/", which
    // gives the index page.
    std::string target;
    std::string file;
    std::string content_type;
    // True when the Expires date lies a year in the past, so that the page is fetched afresh; the
    // other files get a date a year ahead.
    bool expired;
  };
  // The type follows the last extension: a name ending in .js.fork.backup is plain text, not a
  // script. Extensions such as .map and .swf also come out as plain text.
  const case_t cases[] = {
      {"/", "/index.html", "text/html", true},
      {"/index.html", "/index.html", "text/html", true},
      {"/cluster-min.js", "/cluster-min.js", "text/javascript", false},
      {"/cluster.css", "/cluster.css", "text/css", false},
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon", false},
      {"/fonts/ionicons.woff", "/fonts/ionicons.woff", "application/font-woff", false},
      {"/fonts/ionicons.eot", "/fonts/ionicons.eot", "application/vnd.ms-fontobject", false},
      {"/fonts/ionicons.ttf", "/fonts/ionicons.ttf", "application/x-font-ttf", false},
      {"/fonts/ionicons.svg", "/fonts/ionicons.svg", "image/svg+xml", false},
      {"/images/db.png", "/images/db.png", "image/png", false},
      {"/images/ajax-loader.gif", "/images/ajax-loader.gif", "image/gif", false},
      {"/fonts/copse_OFL.txt", "/fonts/copse_OFL.txt", "text/plain", false},
      {"/js/underscore-min.map", "/js/underscore-min.map", "text/plain", false},
      {"/js/ZeroClipboard.swf", "/js/ZeroClipboard.swf", "text/plain", false},
      {"/js/bootstrap/bootstrap-typeahead.js.fork.backup", "/js/bootstrap/bootstrap-typeahead.js.fork.backup",
       "text/plain", false},
  };
  file_http_app_t app("");
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.target);
    const served_t served = serve(&app, get(c.target));
    EXPECT_EQ(200, served.response.code);
    EXPECT_EQ(static_web_assets.at(c.file), served.response.body);
    EXPECT_EQ(c.content_type, served.response.header_lines.at("content-type"));
    // Just the content type and the expiry date; the app itself adds no Content-Length.
    EXPECT_EQ(2u, served.response.header_lines.size());
    expect_expiry(served.response, served.before, served.after, c.expired);
    EXPECT_TRUE(served.log.empty());
  }
  // The query string plays no part.
  http_req_t with_query = get("/index.html");
  // Parameters are kept apart from the path in the request, so the whitelist lookup sees plain
  // "/index.html".
  with_query.query_params = {{"x", "1"}};
  EXPECT_EQ(static_web_assets.at("/index.html"), serve(&app, with_query).response.body);
}

TEST(FileApp, OnlyGetIsServed) {
  file_http_app_t app("");
  // HEAD is refused like the rest, although it asks for the same resource as GET.
  for (http_method_t method : {http_method_t::POST, http_method_t::HEAD, http_method_t::PUT, http_method_t::DELETE}) {
    // The path is one that GET would serve, so the 405 can come only from the method.
    http_req_t request = get("/index.html");
    request.method = method;
    const served_t served = serve(&app, request);
    EXPECT_EQ(405, served.response.code);
    EXPECT_TRUE(served.response.header_lines.empty());
    EXPECT_EQ("", served.response.body);
  }
}

TEST(FileApp, RefusesPathsOffTheWhitelistWithANotice) {
  // Paths are compared exactly as given: no case folding, no resolving of "..", no dropping or
  // merging of slashes. The last case shows the quoting in the notice: tab, newline, carriage
  // return, quote and backslash get short escapes, and other unprintable bytes become \x and two
  // hex digits, so a path cannot break the log line.
  const std::pair<std::string, std::string> cases[] = {
      {"/Index.html", "\"/Index.html\""},
      {"/images/../index.html", "\"/images/../index.html\""},
      {"/index.html/", "\"/index.html/\""},
      {"//index.html", "\"//index.html\""},
      {"/js/", "\"/js/\""},
      {std::string("/a\tb\nc\rd\"e\\f\x01g\x7fh\xff", 17), "\"/a\\tb\\nc\\rd\\\"e\\\\f\\x01g\\x7fh\\xff\""},
  };
  for (const auto &[path, quoted] : cases) {
    SCOPED_TRACE(quoted);
    // A new app for each case, because the limit on notices is kept in the app; with a shared one
    // only the first case would log.
    file_http_app_t app("");
    const served_t served = serve(&app, get(path));
    EXPECT_EQ(403, served.response.code);
    EXPECT_TRUE(served.response.header_lines.empty());
    EXPECT_EQ("", served.response.body);
    // An assertion, since the lines below index the first entry.
    ASSERT_EQ(1u, served.log.size());
    EXPECT_EQ(log_level_notice, served.log[0].first);
    EXPECT_EQ("Someone asked for the nonwhitelisted file " + quoted +
                  ".  If this should be accessible, add it to the static web assets.",
              served.log[0].second);
  }
  // A client asking for many such paths gets one line written in the interval.
  file_http_app_t app("");
  EXPECT_EQ(1u, serve(&app, get("/a")).log.size());
  // The paths all differ from the first one, which shows that the limit covers refusals as a whole
  // and not each path separately. The refusal itself is still sent every time.
  for (const std::string path : {"/b", "/c", "/index.html/"}) {
    const served_t served = serve(&app, get(path));
    EXPECT_EQ(403, served.response.code);
    // The message after << is evaluated only when the check fails, and then the log has a first
    // entry to show.
    EXPECT_TRUE(served.log.empty()) << served.log[0].second;
  }
}

// Owns a fresh temporary directory: made by the constructor, filled through write, and removed
// with everything in it by the destructor, also when a test returns early.
class web_static_dir_t {
 public:
  web_static_dir_t() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer. The name is
    // copied into path before that buffer goes away.
    std::string pattern = (std::filesystem::temp_directory_path() / "qm_file_app_XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~web_static_dir_t() { std::filesystem::remove_all(path); }
  // The name must start with a slash, since it is appended to path as text. The stream is a
  // temporary that closes at the end of its statement, so the content is on disk when write
  // returns.
  void write(const std::string &name, const std::string &content) const {
    std::filesystem::create_directories(std::filesystem::path(path + name).parent_path());
    std::ofstream(path + name, std::ios::binary) << content;
  }
  std::string path;
};

TEST(FileApp, ServesFromAWebStaticDirectory) {
  web_static_dir_t dir;
  // The whole body is compared below, so a read that stopped early would show.
  const std::string big(10000, 'f');
  dir.write("/index.html", "<html>from the directory</html>");
  dir.write("/fonts/ionicons.woff", big);
  // Not whitelisted, so never served even though it is there.
  dir.write("/secret.txt", "no");
  // A directory where a file should be: opening works, reading fails.
  std::filesystem::create_directories(dir.path + "/favicon.ico");

  // Builds its own app on each run, so a notice limit used up in the first run cannot hide notices
  // in the second. The directory is shared by both runs.
  auto body = [&] {
    file_http_app_t app(dir.path);
    const served_t index = serve(&app, get("/"));
    EXPECT_EQ(200, index.response.code);
    EXPECT_EQ("<html>from the directory</html>", index.response.body);
    EXPECT_EQ("text/html", index.response.header_lines.at("content-type"));
    expect_expiry(index.response, index.before, index.after, true);

    const served_t font = serve(&app, get("/fonts/ionicons.woff"));
    EXPECT_EQ(200, font.response.code);
    EXPECT_EQ(big, font.response.body);

    // The whitelist is consulted before the directory: the file exists, and the answer is still
    // 403.
    EXPECT_EQ(403, serve(&app, get("/secret.txt")).response.code);

    // This path is whitelisted and also among the carried files, but with a directory given there
    // is no falling back to the carried copy.
    const served_t missing = serve(&app, get("/cluster.css"));
    EXPECT_EQ(404, missing.response.code);
    EXPECT_EQ("", missing.response.body);
    // The type and expiry headers are set even though the file was not found, unlike the 403 and
    // 405 answers, which carry none.
    EXPECT_EQ("text/css", missing.response.header_lines.at("content-type"));
    expect_expiry(missing.response, missing.before, missing.after, false);
    const std::string notice = "File " + dir.path +
                               "/cluster.css was requested and is on the whitelist but we didn't find it in the "
                               "directory.";
    bool noticed = false;
    // Searches for the line instead of expecting it alone, so other lines logged during the
    // request do no harm.
    for (const auto &[level, text] : missing.log) {
      noticed = noticed || (level == log_level_notice && text == notice);
    }
    EXPECT_TRUE(noticed);

    // A file that is present but cannot be read is told apart from a missing one: 500 instead of
    // 404, with the type still set and no partial body.
    const served_t unreadable = serve(&app, get("/favicon.ico"));
    EXPECT_EQ(500, unreadable.response.code);
    EXPECT_EQ("", unreadable.response.body);
    EXPECT_EQ("image/vnd.microsoft.icon", unreadable.response.header_lines.at("content-type"));
  };
  // On the calling thread when there is no thread pool, and on a blocking thread inside one.
  body();
  run_in_thread_pool(body, 1);
}

}  // namespace file_app_test
}  // namespace
