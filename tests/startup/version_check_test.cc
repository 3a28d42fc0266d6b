// The version checker's judgement of the update service's replies (the newer version announced once, every
// invalid reply refused), the rounded table count it reports, and the host name its warnings name.

#include "startup/version_check.hpp"

#include <gtest/gtest.h>

#include <string>

#include "datum/error.hpp"
#include "query/datum_test_util.hpp"

namespace {
namespace version_check_test {

using test_support::parse_json;

// Only the body is filled in; a test that needs a failed request sets the error itself.
http_request_result_t reply(const std::string &json) {
  http_request_result_t result;
  result.body = parse_json(json);
  return result;
}

TEST(VersionCheck, NewerVersionsAreAnnouncedOnce) {
  // Carried through all the calls below, so their order matters: each result depends on the
  // version announced before it.
  datum_string_t last_seen;
  EXPECT_EQ(std::nullopt, judge_version_reply(reply(R"js({"status":"ok"})js"), &last_seen));
  const http_request_result_t newer =
      reply(R"js({"status":"need_update","last_version":"2.4.0","link_changelog":"http://c/log"})js");
  EXPECT_EQ("A newer version of the Quillmoor server is available: 2.4.0. You can read the changelog at <http://c/log>.",
            judge_version_reply(newer, &last_seen).value_or("(nothing)"));
  // The previous call stored 2.4.0 here, so the same reply now yields nothing.
  EXPECT_EQ(std::nullopt, judge_version_reply(newer, &last_seen));
  // A changelog that is not a string is left out.
  EXPECT_EQ("A newer version of the Quillmoor server is available: 2.5.0.",
            judge_version_reply(reply(R"js({"status":"need_update","last_version":"2.5.0","link_changelog":1})js"),
                                &last_seen)
                .value_or("(nothing)"));
  // Going back from 2.5.0 to 2.4.0 is announced again: the version is compared only with the last
  // one seen, neither ranked nor looked up in a history.
  EXPECT_EQ("A newer version of the Quillmoor server is available: 2.4.0.",
            judge_version_reply(reply(R"js({"status":"need_update","last_version":"2.4.0"})js"), &last_seen)
                .value_or("(nothing)"));
  EXPECT_EQ("2.4.0", last_seen.to_std());
}

TEST(VersionCheck, InvalidRepliesAreRefused) {
  // The body is a valid reply, so the error alone must cause the refusal.
  http_request_result_t failed = reply(R"js({"status":"ok"})js");
  failed.error = "status code 500";
  http_request_result_t no_body;
  for (const http_request_result_t &r :
       {failed, no_body, reply("[1]"), reply("{}"), reply(R"js({"status":1})js"),
        reply(R"js({"status":"error","error":"down"})js"), reply(R"js({"status":"error"})js"),
        reply(R"js({"status":"maybe"})js"), reply(R"js({"status":"need_update"})js"),
        reply(R"js({"status":"need_update","last_version":3})js")}) {
    // Fresh for each reply, so that the check after the throw shows whether this reply changed it.
    // A refused reply must not count as seen, or a later valid one with that version would go
    // unannounced.
    datum_string_t last_seen;
    EXPECT_THROW(judge_version_reply(r, &last_seen), ql::base_exc_t) << r.body.trunc_print();
    EXPECT_EQ("", last_seen.to_std());
  }
}

TEST(VersionCheck, CookedTableCounts) {
  // Counts round to the nearest power of two, and a tie goes up: 5 is nearer to 4, 11 is nearer to
  // 8, while 3, 6 and 12 lie halfway and become 4, 8 and 16. Zero stays zero.
  const std::pair<size_t, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 4}, {6, 8}, {11, 8}, {12, 16}};
  for (const auto &c : cases) EXPECT_EQ(c.second, version_checker_t::cooked_table_count(c.first)) << c.first;
}

// Scheme, port and path are dropped, leaving the bare host.
TEST(VersionCheck, ServiceHostNames) {
  EXPECT_EQ("update.quillmoor.io", update_service_host("https://update.quillmoor.io"));
  EXPECT_EQ("127.0.0.1", update_service_host("http://127.0.0.1:8123"));
  EXPECT_EQ("h", update_service_host("http://h/base"));
}

}  // namespace version_check_test
}  // namespace
