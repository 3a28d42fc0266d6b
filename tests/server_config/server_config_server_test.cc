// The configuration service of a server over a real metadata file and a mailbox manager on loopback: what it loads
// and the cache size it works out, the changes it accepts with their versions, log lines and stored values, the
// refused cache size, overlapping requests, and a restart from what it stored.

#include "server_config/server_config_server.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/logger.hpp"
#include "core/concurrency/cond_var.hpp"
#include "rpc/mailbox_node.hpp"
#include "runtime/coroutines.hpp"
#include "server_config/cache_size.hpp"
#include "server_config/server_config_fixture.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace server_config_server_test {

using server_config_test::config;
using server_config_test::raw_config;
using server_config_test::reply_t;
using server_config_test::request;
using server_config_test::stored_config;
using server_config_test::versioned;
using server_config_test::with_server_file;
using test_support::captured_log_t;

// Builds the configuration service over a real metadata file and checks it from several sides: the
// watchable it publishes, the value read back from the file, the reply to a request and the
// captured log. The service logs while it is being constructed, so the place where a test creates
// its captured_log_t decides whether the lines about the loaded cache size are counted. Requests
// travel through the mailbox of the business card, and request() returns once the reply is in, so
// the checks after it need no further waiting. In a reply, version 0 with a text means a refusal,
// while an accepted change carries a version and an empty text.
const uint64_t mib = 1048576;

// Works from the same function that gives the expected automatic size, so the text fits whatever
// machine runs the test. The division drops the remainder, as the logged sizes do.
std::string automatic_line() {
  return "Automatically using cache size of " + std::to_string(get_default_total_cache_size() / mib) + " MB";
}

// The info and warn lines about cache sizes and names, in order; the memory warnings depend on the machine.
std::vector<std::pair<log_level_t, std::string>> service_lines(const captured_log_t &log) {
  std::vector<std::pair<log_level_t, std::string>> out;
  for (const auto &line : log.lines) {
    // Matches by the start of the line, so figures further on do not matter. A memory warning with
    // a new opening would pass this filter and break the exact comparisons of the callers.
    if (line.second.starts_with("Cache size is larger") || line.second.starts_with("Cache size does not leave") ||
        line.second.starts_with("Cache size is very low"))
      continue;
    out.push_back(line);
  }
  return out;
}

TEST(ServerConfigServerTest, LoadsTheStoredConfigurationAndWorksOutTheCacheSize) {
  struct case_t {
    std::optional<uint64_t> stored;
    // Not used when stored is empty: the automatic size is known only at run time, so the test
    // asks for it there. The same holds for line.
    uint64_t expected_size;
    log_level_t level;
    std::string line;
  };
  // The last two sizes lie on either side of the limit. 2147483647 / 1048576 is 2047 with a
  // remainder, hence "2047 MB" for the maximum itself. 4096 * mib is 4294967296, which is cut down
  // to 2147483647 with a warning. The product does not overflow because mib is a 64-bit value.
  const std::vector<case_t> cases = {
      {std::nullopt, 0, log_level_info, ""},
      {1024 * mib, 1024 * mib, log_level_info, "Cache size is set to 1024 MB"},
      {2147483647, 2147483647, log_level_info, "Cache size is set to 2047 MB"},
      {4096 * mib, 2147483647, log_level_warn,
       "The cache size is set to 4096 MB, which is larger than the maximum legal value for this platform (2047 MB). "
       "The maximum legal value will be used as the actual cache size."},
  };
  for (const case_t &c : cases) {
    test_support::temp_dir_t dir;
    // Version 7 rather than 1 shows that the number comes from the file and that loading does not
    // raise it.
    const server_config_versioned_t stored = versioned(config("alpha", {"default", "east"}, c.stored), 7);
    with_server_file(dir.path(), true, server_id_t::generate_server_id(), stored, [&](metadata_file_t *file) {
      rpc_test::mailbox_node_t node;
      // Must exist before the server, whose constructor logs the line checked below.
      captured_log_t log;
      server_config_server_t server(&node.mailbox, file);
      EXPECT_EQ(stored, server.get_config()->get());
      const uint64_t expected = c.stored.has_value() ? c.expected_size : get_default_total_cache_size();
      EXPECT_EQ(expected, server.get_actual_cache_size_bytes()->get());
      const std::vector<std::pair<log_level_t, std::string>> lines = service_lines(log);
      // Guards the lines[0] accesses. A failure here leaves the lambda but not the test, so the
      // remaining cases still run.
      ASSERT_EQ(1u, lines.size());
      EXPECT_EQ(c.level, lines[0].first);
      EXPECT_EQ(c.stored.has_value() ? c.line : automatic_line(), lines[0].second);
      // A stored size above the maximum stays in the file as it was configured.
      EXPECT_EQ(stored, stored_config(file));
      EXPECT_EQ(node.me(), server.get_business_card().set_config_addr.get_peer());
    });
  }
}

// One server goes through all the steps, so each step's expected lines describe the difference
// from the step before it, and reordering steps changes them. The file starts at version 1 and
// there are seven steps, so the versions run from 2 to 8.
TEST(ServerConfigServerTest, AcceptedChangesRaiseTheVersionAndAreStoredBeforeTheReply) {
  test_support::temp_dir_t dir;
  const server_id_t id = server_id_t::generate_server_id();
  struct step_t {
    server_config_t request;
    // The lines the change logs, beyond the memory warnings.
    std::vector<std::pair<log_level_t, std::string>> lines;
    std::optional<uint64_t> actual;
  };
  // An empty actual size means the automatic one.
  const std::vector<step_t> steps = {
      {config("b", {"default"}), {{log_level_info, "Changed server's name from `a` to `b`."}}, std::nullopt},
      // The same configuration again: a new version and a rewrite, and nothing logged.
      {config("b", {"default"}), {}, std::nullopt},
      {config("b", {"default", "west"}), {}, std::nullopt},
      {config("b", {"default", "west"}, 1024 * mib), {{log_level_info, "Cache size is set to 1024 MB"}}, 1024 * mib},
      {config("b", {"default", "west"}, 1024 * mib), {}, 1024 * mib},
      // The largest legal size is accepted.
      {config("b", {"default", "west"}, 2147483647), {{log_level_info, "Cache size is set to 2047 MB"}}, 2147483647},
      {config("c", {"default", "west"}),
       {{log_level_info, "Changed server's name from `b` to `c`."}, {log_level_info, automatic_line()}},
       std::nullopt},
  };
  with_server_file(dir.path(), true, id, versioned(config("a", {"default"}), 1), [&](metadata_file_t *file) {
    rpc_test::mailbox_node_t node;
    server_config_server_t server(&node.mailbox, file);
    // Taken once, before any change, so the checks also show that a watchable handed out earlier
    // follows later changes.
    std::unique_ptr<watchable_t<server_config_versioned_t>> published = server.get_config();
    uint64_t version = 1;
    for (const step_t &step : steps) {
      SCOPED_TRACE(step.request.name.str() + " version " + std::to_string(version + 1));
      // A new capture for each step, created after the server, keeps out both the line logged on
      // loading and the lines of earlier steps.
      captured_log_t log;
      const reply_t reply = request(&node.mailbox, server.get_business_card(), step.request);
      ++version;
      EXPECT_EQ(reply_t(version, ""), reply);
      EXPECT_EQ(versioned(step.request, version), published->get());
      // Read straight after the reply with no wait between, so a service that replied before
      // storing could be caught here.
      EXPECT_EQ(versioned(step.request, version), stored_config(file));
      EXPECT_EQ(step.lines, service_lines(log));
      EXPECT_EQ(step.actual.value_or(get_default_total_cache_size()), server.get_actual_cache_size_bytes()->get());
    }
  });
  // A restart takes what was stored last.
  with_server_file(dir.path(), false, id, {}, [&](metadata_file_t *file) {
    // The file is opened with create false, so the empty configuration passed above is not
    // written. What the new server loads is what the first one left: the last step's configuration
    // at version 7 + 1 = 8.
    rpc_test::mailbox_node_t node;
    server_config_server_t server(&node.mailbox, file);
    EXPECT_EQ(versioned(steps.back().request, steps.size() + 1), server.get_config()->get());
  });
}

// Loading cuts an oversized value down, but a request for one is refused as a whole.
TEST(ServerConfigServerTest, RefusesACacheSizeAboveTheMaximumAndChangesNothing) {
  test_support::temp_dir_t dir;
  const server_config_versioned_t stored = versioned(config("a", {"default"}, 512 * mib), 4);
  with_server_file(dir.path(), true, server_id_t::generate_server_id(), stored, [&](metadata_file_t *file) {
    rpc_test::mailbox_node_t node;
    server_config_server_t server(&node.mailbox, file);
    captured_log_t log;
    // 2147483648 is one byte above the maximum, the smallest size to be refused, and prints as
    // 2048 MB. The request also renames the server to b, so the unchanged name below shows that no
    // part of a refused request is applied.
    const reply_t reply = request(&node.mailbox, server.get_business_card(), config("b", {"default"}, 2147483648));
    EXPECT_EQ(reply_t(0,
                      "The proposed cache size of 2048 MB is larger than the maximum legal value for this platform "
                      "(2047 MB)."),
              reply);
    EXPECT_EQ(stored, server.get_config()->get());
    EXPECT_EQ(stored, stored_config(file));
    EXPECT_EQ(512 * mib, server.get_actual_cache_size_bytes()->get());
    // Checked without service_lines(): a refused request must not even log a memory warning. The
    // capture starts after the server has logged its 512 MB.
    EXPECT_TRUE(log.lines.empty());
  });
}

TEST(ServerConfigServerTest, RefusesNamesAndTagsThatBreakTheNamingRuleAndChangesNothing) {
  struct case_t {
    std::string name;
    std::set<std::string> tags;
    std::string error;
  };
  // The third case puts a bad tag next to a good one under a good name: a single bad tag is enough
  // to refuse the request, and the error names that tag.
  const std::vector<case_t> cases = {
      {"", {"default"}, "Server name `` is invalid. (Use A-Za-z0-9_ only.)"},
      {"bad-name", {"default"}, "Server name `bad-name` is invalid. (Use A-Za-z0-9_ only.)"},
      {"b", {"default", "two words"}, "Server tag `two words` is invalid. (Use A-Za-z0-9_ only.)"},
      {"b", {""}, "Server tag `` is invalid. (Use A-Za-z0-9_ only.)"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.error);
    test_support::temp_dir_t dir;
    const server_config_versioned_t stored = versioned(config("a", {"default"}), 3);
    with_server_file(dir.path(), true, server_id_t::generate_server_id(), stored, [&](metadata_file_t *file) {
      rpc_test::mailbox_node_t node;
      server_config_server_t server(&node.mailbox, file);
      captured_log_t log;
      // raw_config() is needed because config() passes names through guarantee_valid(), whereas
      // this test has to send names that break the rule.
      EXPECT_EQ(reply_t(0, c.error), request(&node.mailbox, server.get_business_card(), raw_config(c.name, c.tags)));
      EXPECT_EQ(stored, server.get_config()->get());
      EXPECT_EQ(stored, stored_config(file));
      EXPECT_TRUE(log.lines.empty());
    });
  }
}

TEST(ServerConfigServerTest, OverlappingRequestsTakeDistinctVersionsAndTheFileKeepsTheLatest) {
  test_support::temp_dir_t dir;
  with_server_file(
      dir.path(), true, server_id_t::generate_server_id(), versioned(config("a"), 1), [&](metadata_file_t *file) {
        rpc_test::mailbox_node_t node;
        server_config_server_t server(&node.mailbox, file);
        std::unique_ptr<watchable_t<server_config_versioned_t>> published = server.get_config();
        std::vector<uint64_t> versions_published;
        // Without the initial call, version 1 is not recorded and the list holds just the versions
        // of the four changes. The vector is declared before the subscription, so it outlives the
        // callback that writes to it.
        watchable_subscription_t subscription([&] { versions_published.push_back(published->get().version); },
                                              published.get(), initial_call_t::NO);
        const server_config_business_card_t card = server.get_business_card();
        const std::vector<const char *> names = {"b", "c", "d", "e"};
        // Sized in advance so that each coroutine writes to its own slot and the vector never
        // moves while they run.
        std::vector<reply_t> replies(names.size());
        cond_t all_done;
        size_t done = 0;
        for (size_t i = 0; i < names.size(); ++i) {
          // The coroutines use the locals by reference, so the wait below must finish before this
          // scope ends. The index is copied because the loop goes on changing it.
          coro_t::spawn_sometime([&, i] {
            replies[i] = request(&node.mailbox, card, config(names[i]));
            if (++done == names.size())
              all_done.pulse();
          });
        }
        rpc_test::wait_for(&all_done, "every reply");
        // Exact equality demands that the changes are published one by one, in rising order, with
        // no version skipped or used twice.
        EXPECT_EQ((std::vector<uint64_t>{2, 3, 4, 5}), versions_published);
        // A reply carries the version when it goes, which later requests may have raised already.
        for (const reply_t &reply : replies) {
          EXPECT_EQ("", reply.second);
          EXPECT_GE(reply.first, 2u);
          EXPECT_LE(reply.first, 5u);
        }
        // Which name comes last is not fixed, so the file is compared with the published value
        // instead of a given name. An older write landing after a newer one would show up here.
        const server_config_versioned_t last = published->get();
        EXPECT_EQ(5u, last.version);
        EXPECT_EQ(last, stored_config(file));
      });
}

}  // namespace server_config_server_test
}  // namespace
