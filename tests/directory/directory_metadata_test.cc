// Directory entries: the exact bytes of a small entry, reading them back, and the refusal of a bad peer type and of
// input that ends early.

#include "directory/directory_metadata.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/archive/test_streams.hpp"
#include "replication/message_forms.hpp"

using archive_test::bytes;
using archive_test::read_as;
using archive_test::serialized;
using archive_test::uuid_bytes;

namespace {
namespace directory_metadata_test {

uuid_u filled_uuid(uint8_t fill) {
  uuid_u u;
  for (size_t i = 0; i < uuid_u::static_size; ++i) u.data()[i] = fill;
  return u;
}

const uuid_u server_uuid = filled_uuid(0x11);
const uuid_u peer_uuid = filled_uuid(0x22);

raw_mailbox_t::address_t address(int32_t thread, uint64_t id) {
  return raw_mailbox_t::address_t(peer_id_t(peer_uuid), thread, id);
}

std::string address_bytes(int32_t thread, uint64_t id) { return message_forms::address_bytes(address(thread, id)); }

// A nil address: no peer, thread -1, mailbox 0.
const std::string nil_address_bytes = std::string(16, '\0') + bytes({0xff, 0xff, 0xff, 0xff}) + std::string(8, '\0');

cluster_directory_metadata_t small_entry() {
  cluster_directory_metadata_t entry;
  entry.server_id = server_id_t::from_uuid(server_uuid);
  entry.peer_id = peer_id_t(peer_uuid);
  entry.server_process.version = "v1";
  entry.server_process.time_started = 0x0102;
  entry.server_process.pid = 7;
  entry.server_process.hostname = "h";
  entry.server_process.cluster_port = 29015;
  entry.server_process.reql_port = 28015;
  entry.server_process.http_admin_port = 8080;
  entry.server_process.canonical_addresses.insert(host_and_port_t("a", port_t(5)));
  entry.server_process.argv = {"qm", "serve"};
  entry.actual_cache_size_bytes = 0x40000000;
  entry.multi_table_manager_bcard.action_mailbox.addr = address(1, 2);
  entry.multi_table_manager_bcard.get_status_mailbox.addr = address(1, 3);
  entry.multi_table_manager_bcard.server_id = entry.server_id;
  entry.log_mailbox = address(0, 4);
  entry.server_config.config.name = name_string_t::guarantee_valid("s1");
  entry.server_config.version = 1;
  entry.server_config_business_card.emplace().set_config_addr.addr = address(2, 5);
  return entry;
}

std::string small_entry_bytes() {
  std::string s = uuid_bytes(server_uuid) + uuid_bytes(peer_uuid);
  // The process: version, start time, pid, host, the cluster, driver and HTTP ports, one address, two arguments.
  s += bytes({0x02, 'v', '1', 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0x07, 0, 0, 0, 0, 0, 0, 0, 0x01, 'h'});
  s += bytes({0x57, 0x71, 0x6f, 0x6d, 0x01, 0x90, 0x1f});
  s += bytes({0x01, 0x01, 'a', 0x05, 0x00, 0x02, 0x02, 'q', 'm', 0x05, 's', 'e', 'r', 'v', 'e'});
  s += bytes({0, 0, 0, 0x40, 0, 0, 0, 0});
  s += address_bytes(1, 2) + address_bytes(1, 3) + uuid_bytes(server_uuid);
  // The jobs card's two addresses and the statistics address are nil; then the log and local-issue addresses.
  s += nil_address_bytes + nil_address_bytes + nil_address_bytes + address_bytes(0, 4) + nil_address_bytes;
  // The configuration: name, no tags, no cache size; version 1.
  s += bytes({0x02, 's', '1', 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0});
  s += bytes({0x01}) + address_bytes(2, 5);
  s += bytes({0x00});
  return s;
}

TEST(DirectoryMetadataTest, ExactBytesOfASmallEntryAndReadingBack) {
  const cluster_directory_metadata_t entry = small_entry();
  const std::string expected = small_entry_bytes();
  EXPECT_EQ(expected, serialized(entry));
  cluster_directory_metadata_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<cluster_version_t::CLUSTER>(expected, &back));
  EXPECT_EQ(entry, back);
}

TEST(DirectoryMetadataTest, ProxyEntriesRoundTrip) {
  struct case_t {
    const char *what;
    cluster_directory_metadata_t entry;
  };
  cluster_directory_metadata_t proxy;
  proxy.server_id = server_id_t::from_proxy_uuid(server_uuid);
  proxy.peer_id = peer_id_t(peer_uuid);
  proxy.peer_type = cluster_directory_peer_type_t::PROXY_PEER;
  cluster_directory_metadata_t no_http = small_entry();
  no_http.server_process.http_admin_port.reset();
  const case_t cases[] = {{"a proxy without configuration service", proxy}, {"no HTTP port", no_http}};
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string written = serialized(c.entry);
    cluster_directory_metadata_t back;
    ASSERT_EQ(archive_result_t::SUCCESS, read_as<cluster_version_t::CLUSTER>(written, &back));
    EXPECT_EQ(c.entry, back);
    EXPECT_EQ(c.entry.server_id.is_proxy(), back.server_id.is_proxy());
  }
  // The proxy flag travels in the server id, and the peer type is the last byte.
  const std::string written = serialized(proxy);
  EXPECT_EQ(0x40, static_cast<uint8_t>(written[8]) & 0x40);
  EXPECT_EQ(0x01, written.back());
}

TEST(DirectoryMetadataTest, BadPeerTypeAndShortInputAreRefused) {
  const std::string good = small_entry_bytes();
  std::string bad_type = good;
  bad_type.back() = 0x02;
  cluster_directory_metadata_t out;
  EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<cluster_version_t::CLUSTER>(bad_type, &out));
  bad_type.back() = static_cast<char>(0xff);
  EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<cluster_version_t::CLUSTER>(bad_type, &out));
  // Every proper prefix ends early, wherever it stops.
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    cluster_directory_metadata_t partial;
    EXPECT_NE(archive_result_t::SUCCESS, read_as<cluster_version_t::CLUSTER>(good.substr(0, n), &partial));
  }
}

}  // namespace directory_metadata_test
}  // namespace
