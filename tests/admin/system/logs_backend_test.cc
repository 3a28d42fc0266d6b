// The logs table: the keys of its rows and their refusals, the rows of every server but proxies from another
// process's log, a read by key, the refusal of writes, and a changefeed that reports each new line once.

#include "admin/system/logs_backend.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "servers/server_config_client.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "changefeed/artificial_table/system_feeds.hpp"
#include "datum/datum_builder.hpp"
#include "query/datum_test_util.hpp"
#include "logs/server/log_server_fixture.hpp"

namespace {
namespace logs_backend_test {

ql::datum_t json(const std::string &text) { return test_support::parse_json(text); }

// A directory of the serving process as the server `alpha` and as a proxy too, both with its log, and the
// configuration that knows only the server.
struct directory_of_alpha_t {
  explicit directory_of_alpha_t(const log_server_test::processes_t &p) {
    cluster_directory_metadata_t entry;
    entry.server_id = server_id;
    entry.peer_id = p.serving->me();
    entry.server_config.config.name = name_string_t::guarantee_valid("alpha");
    entry.log_mailbox = p.server->get_business_card().address.addr;
    directory.set_key(p.serving->me(), entry);
    cluster_directory_metadata_t proxy = entry;
    proxy.server_id = server_id_t::generate_proxy_id();
    proxy.peer_type = cluster_directory_peer_type_t::PROXY_PEER;
    directory.set_key(peer_id_t(generate_uuid()), proxy);
    server_config_versioned_t config;
    config.config.name = name_string_t::guarantee_valid("alpha");
    configs.configs.set_key(server_id, config);
    configs.peers.set_key(server_id, p.serving->me());
  }

  const server_id_t server_id = server_id_t::generate_server_id();
  watchable_map_var_t<peer_id_t, cluster_directory_metadata_t> directory;
  server_config_map_client_t configs;
};

TEST(LogsTable, KeysReadBackAndMalformedOnesSayWhy) {
  const server_id_t server = server_id_t::generate_server_id();
  const ql::datum_t key = convert_log_key_to_datum(timespec{1500000000, 5}, server);
  ASSERT_EQ(2u, key.arr_size());
  EXPECT_EQ("2017-07-14T02:40:00.000000005", key.get(0).as_str().to_std());
  EXPECT_EQ(server.print(), key.get(1).as_str().to_std());
  timespec t;
  server_id_t id;
  std::string error;
  ASSERT_TRUE(convert_log_key_from_datum(key, &t, &id, &error)) << error;
  EXPECT_EQ(1500000000, t.tv_sec);
  EXPECT_EQ(5, t.tv_nsec);
  EXPECT_EQ(server, id);
  struct case_t {
    std::string key;
    std::string error_start;
  } cases[] = {
      {"[1, 2, 3]", "Expected two-element array, got:"},
      {"\"x\"", "Expected two-element array, got:"},
      {"[1, \"" + server.print() + "\"]", "Expected string, got:1"},
      {"[\"yesterday\", \"" + server.print() + "\"]", "In timestamp: badly formatted time"},
      {"[\"2017-07-14T02:40:00.000000005\", 7]", "Expected a server ID; got "},
  };
  for (const case_t &c : cases) {
    EXPECT_FALSE(convert_log_key_from_datum(json(c.key), &t, &id, &error)) << c.key;
    EXPECT_EQ(0u, error.find(c.error_start)) << c.key << ": " << error;
  }
}

TEST(LogsTable, RowsComeFromEveryServersLogAndWritesAreRefused) {
  log_server_test::run_with_log_server([](const log_server_test::processes_t &p) {
    logWRN("a line for the table");
    p.writer->wait_until_written();

    directory_of_alpha_t alpha(p);
    const server_id_t &server_id = alpha.server_id;
    logs_artificial_table_backend_t by_name(&p.asking->mailbox, &alpha.directory, &alpha.configs,
                                            admin_identifier_format_t::NAME);
    logs_artificial_table_backend_t by_uuid(&p.asking->mailbox, &alpha.directory, &alpha.configs,
                                            admin_identifier_format_t::UUID);
    cond_t never;
    std::vector<ql::datum_t> rows;
    admin_err_t error;
    if (!by_name.read_all_rows_as_vector(&never, &rows, &error)) _exit(10);
    ql::datum_t ours;
    for (const ql::datum_t &row : rows) {
      if (row.get_field("server").as_str().to_std() != "alpha") _exit(11);
      if (row.get_field("message").as_str().to_std() == "a line for the table") ours = row;
    }
    if (!ours.has() || ours.get_field("level").as_str().to_std() != "warn") _exit(12);
    if (ours.get_field("id").get(1).as_str().to_std() != server_id.print()) _exit(13);
    if (ours.get_field("timestamp").get_type() != ql::datum_t::R_OBJECT) _exit(14);
    if (!by_uuid.read_all_rows_as_vector(&never, &rows, &error)) _exit(15);
    if (rows.empty() || rows[0].get_field("server").as_str().to_std() != server_id.print()) _exit(16);

    // By key: that one line, with the key as given; no row for keys that find nothing.
    ql::datum_t row;
    if (!by_name.read_row(ours.get_field("id"), &never, &row, &error)) _exit(20);
    if (!row.has() || row != ours) _exit(21);
    ql::array_builder_t as_proxy(ql::configured_limits_t::unlimited);
    as_proxy.add(ours.get_field("id").get(0));
    as_proxy.add(ql::datum_t(datum_string_t("proxy-" + server_id.print())));
    const ql::datum_t missing[] = {std::move(as_proxy).to_datum(), json("[1, 2, 3]"), json("5"),
                                   convert_log_key_to_datum(timespec{1, 0}, server_id)};
    for (const ql::datum_t &key : missing) {
      if (!by_name.read_row(key, &never, &row, &error) || row.has()) _exit(22);
    }

    ql::datum_t value = ours;
    if (by_name.write_row(ours.get_field("id"), false, &value, &never, &error)) _exit(30);
    if (error.msg != "It's illegal to write to the `quillmoor.logs` system table.") _exit(31);
  });
}

// Lines logged after the feed opened come once each, oldest first, with no old value; the line that was newest when
// it opened and the proxy's copy of every line never come.
TEST(LogsTable, AFeedReportsEachNewLineOnce) {
  log_server_test::run_with_log_server([](const log_server_test::processes_t &p) {
    logWRN("the newest line when the feed opens");
    p.writer->wait_until_written();
    directory_of_alpha_t alpha(p);
    logs_artificial_table_backend_t backend(&p.asking->mailbox, &alpha.directory, &alpha.configs,
                                            admin_identifier_format_t::NAME);
    counted_t<ql::datum_stream_t> feed;
    if (!system_feeds_test::refusal(&backend, changefeed_test::whole_table(), false, false, &feed).empty()) _exit(10);
    const auto holds = [](const std::string &doc, const std::string &message) {
      return doc.find("\"message\":\"" + message + "\"") != std::string::npos &&
             doc.find("\"old_val\":null") != std::string::npos &&
             doc.find("\"server\":\"alpha\"") != std::string::npos;
    };
    logWRN("first");
    logWRN("second");
    p.writer->wait_until_written();
    std::vector<std::string> docs = system_feeds_test::next(feed, 2);
    if (docs.size() != 2) _exit(11);
    if (!holds(docs[0], "first") || !holds(docs[1], "second")) _exit(12);
    logWRN("third");
    p.writer->wait_until_written();
    // Waits long enough for a second copy to come.
    docs = system_feeds_test::next(feed, 2);
    if (docs.size() != 1 || !holds(docs[0], "third")) _exit(13);
  });
}

// Opening a second feed reads every server's newest lines; those the first feed has not had yet reach it then,
// each once and oldest first, and its follower does not send them again.
TEST(LogsTable, LinesThatOpeningAFeedReadsReachTheOpenFeedsOnceOldestFirst) {
  log_server_test::run_with_log_server([](const log_server_test::processes_t &p) {
    logWRN("the newest line when the first feed opens");
    p.writer->wait_until_written();
    directory_of_alpha_t alpha(p);
    logs_artificial_table_backend_t backend(&p.asking->mailbox, &alpha.directory, &alpha.configs,
                                            admin_identifier_format_t::NAME);
    counted_t<ql::datum_stream_t> first, second;
    if (!system_feeds_test::refusal(&backend, changefeed_test::whole_table(), false, false, &first).empty()) _exit(10);
    // Logged and read by the second feed's opening well within the first follower's poll interval.
    for (const char *text : {"one", "two", "three"}) logWRN("%s", text);
    p.writer->wait_until_written();
    if (!system_feeds_test::refusal(&backend, changefeed_test::whole_table(), false, false, &second).empty())
      _exit(11);
    const std::vector<std::string> docs = system_feeds_test::next(first, 4);
    if (docs.size() != 3) _exit(12);
    const char *const expected[] = {"one", "two", "three"};
    for (size_t i = 0; i < 3; ++i) {
      if (docs[i].find("\"message\":\"" + std::string(expected[i]) + "\"") == std::string::npos) _exit(13);
    }
  });
}

// A server whose log can't be read fails the opening of a feed with the text for unreadable initial rows, instead
// of keeping it waiting for the server's first line.
TEST(LogsTable, AnUnreadableLogFailsTheOpeningFeedAtOnce) {
  log_server_test::run_with_log_server([](const log_server_test::processes_t &p) {
    if (rename(p.log_path.c_str(), (p.log_path + ".moved").c_str()) != 0) _exit(10);
    directory_of_alpha_t alpha(p);
    logs_artificial_table_backend_t backend(&p.asking->mailbox, &alpha.directory, &alpha.configs,
                                            admin_identifier_format_t::NAME);
    signal_timer_t limit(20000);
    counted_t<ql::datum_stream_t> feed;
    admin_err_t error;
    try {
      if (backend.read_changes(changefeed_test::plain_env(),
                               system_feeds_test::spec_of(changefeed_test::whole_table(), false, false),
                               ql::backtrace_id_t::empty(), &limit, &feed, &error))
        _exit(11);
    } catch (const interrupted_exc_t &) {
      _exit(12);
    }
    if (error.msg != "Failed to read initial values from system table.") _exit(13);
  });
}

}  // namespace logs_backend_test
}  // namespace
