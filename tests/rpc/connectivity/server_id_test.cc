// Server and peer ids: text form and parsing, the order of ordered containers, the wire form with the proxy flag,
// failed reads, and the writer's refusal of a uuid that cannot carry the flag.

#include "rpc/connectivity/server_id.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/archive/test_streams.hpp"
#include "base/containers/printf_buffer.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace server_id_test {

using archive_test::failing_read_stream_t;
using archive_test::read_as;
using archive_test::scripted_read_stream_t;
using archive_test::serialized;

// The checks use uuids fixed in advance, the sample one and the filled ones, wrapped as server,
// proxy or peer ids, so that text, order and bytes can be compared with exact expectations.
// Generated ids have no known value and are held to properties and a print-and-parse round trip
// instead. The sample's text is also the base of most malformed texts, and its raw bytes the base
// of the wire form. The versions are constexpr because the wire test passes them on as template
// arguments.
constexpr cluster_version_t readable_versions[] = {
    cluster_version_t::v1_14, cluster_version_t::v1_15, cluster_version_t::v1_16, cluster_version_t::v2_0,
    cluster_version_t::v2_1,  cluster_version_t::v2_2,  cluster_version_t::v2_3};

// Lower case, as `print` writes it, so printed ids can be compared with it directly. Byte 8 is
// 0x81, with bit 0x40 clear, so this one uuid can be used both in a server id and in a proxy id.
const char sample_text[] = "0123abcd-4567-89ef-8123-456789abcdef";

uuid_u sample_uuid() { return parse_uuid(sample_text); }

// A uuid whose bytes are all `fill`, with byte 8 replaced so that the proxy bit stays clear.
uuid_u filled_uuid(uint8_t fill) {
  uuid_u u;
  for (size_t i = 0; i < uuid_u::static_size; ++i) u.data()[i] = fill;
  // The mask drops the two top bits and 0x80 is then put back: a fill of 0xf0 gives 0xb0 here, and
  // 0x01 gives 0x81. Left as 0xf0, the byte would have the proxy bit set.
  u.data()[8] = 0x80 | (fill & 0x3f);
  return u;
}

std::string debug_text(const server_id_t &id) {
  printf_buffer_t buf;
  debug_print(&buf, id);
  return buf.c_str();
}

std::string debug_text(const peer_id_t &id) {
  printf_buffer_t buf;
  debug_print(&buf, id);
  return buf.c_str();
}

TEST(ServerIdTest, MadeIdsAndTheirKinds) {
  // A default id is the nil uuid without the proxy flag; the parse test below uses it as the value
  // of the all-zero text.
  const server_id_t nil;
  EXPECT_TRUE(nil.get_uuid().is_nil());
  EXPECT_FALSE(nil.is_proxy());

  const server_id_t server = server_id_t::generate_server_id();
  const server_id_t proxy = server_id_t::generate_proxy_id();
  EXPECT_FALSE(server.is_proxy());
  EXPECT_TRUE(proxy.is_proxy());
  EXPECT_NE(server.get_uuid(), proxy.get_uuid());
  EXPECT_FALSE(server.get_uuid().is_nil());
  // Generated uuids never have the bit the wire form uses for the flag.
  EXPECT_EQ(0, server.get_uuid().data()[8] & 0x40);
  EXPECT_EQ(0, proxy.get_uuid().data()[8] & 0x40);

  // Equality looks at both the uuid and the flag.
  EXPECT_EQ(server_id_t::from_uuid(sample_uuid()), server_id_t::from_uuid(sample_uuid()));
  EXPECT_NE(server_id_t::from_uuid(sample_uuid()), server_id_t::from_proxy_uuid(sample_uuid()));
  EXPECT_NE(server_id_t::from_uuid(sample_uuid()), server_id_t::from_uuid(filled_uuid(1)));
}

TEST(ServerIdTest, PrintAndParseBack) {
  const server_id_t server = server_id_t::from_uuid(sample_uuid());
  const server_id_t proxy = server_id_t::from_proxy_uuid(sample_uuid());
  EXPECT_EQ(sample_text, server.print());
  EXPECT_EQ(std::string("proxy-") + sample_text, proxy.print());
  EXPECT_EQ(server.print(), debug_text(server));
  EXPECT_EQ(proxy.print(), debug_text(proxy));

  struct case_t {
    std::string text;
    server_id_t expected;
  };
  const case_t good[] = {
      {sample_text, server},
      {std::string("proxy-") + sample_text, proxy},
      {"0123ABCD-4567-89EF-8123-456789ABCDEF", server},
      {"00000000-0000-0000-0000-000000000000", server_id_t()},
  };
  for (const case_t &c : good) {
    SCOPED_TRACE(c.text);
    // A fresh id for each text, so no case can pass on the result of the one before. For the
    // all-zero text the fresh id already equals the expected one, and only the return value shows
    // that the parse succeeded.
    server_id_t out;
    ASSERT_TRUE(server_id_t::parse(c.text, &out));
    EXPECT_EQ(c.expected, out);
  }
  const server_id_t generated = server_id_t::generate_proxy_id();
  server_id_t back;
  ASSERT_TRUE(server_id_t::parse(generated.print(), &back));
  EXPECT_EQ(generated, back);
}

TEST(ServerIdTest, ParseRefusesAndLeavesTheIdAlone) {
  // The prefix counts only once, in lower case and with its dash, and exactly one uuid must
  // follow: a missing digit, a `g`, a space at either end or a digit in place of a dash is
  // refused.
  const std::string bad[] = {
      "",
      "proxy-",
      "proxy",
      std::string("proxy") + sample_text,
      std::string("proxy-") + "0123abcd-4567-89ef-8123-456789abcde",
      std::string("proxy-") + "0123abcd-4567-89ef-8123-456789abcdeg",
      std::string("Proxy-") + sample_text,
      std::string("proxy-proxy-") + sample_text,
      std::string(" ") + sample_text,
      std::string(sample_text) + " ",
      "0123abcd04567-89ef-8123-456789abcdef",
      // Bit 0x40 of byte 8 set: the wire form could not tell such an id from a proxy.
      "0123abcd-4567-89ef-c123-456789abcdef",
      "proxy-0123abcd-4567-89ef-4123-456789abcdef",
  };
  // Neither nil nor the sample, and a proxy: an id reset to the default, or overwritten with the
  // sample before the refusal, would differ from it.
  const server_id_t before = server_id_t::from_proxy_uuid(filled_uuid(7));
  for (const std::string &text : bad) {
    SCOPED_TRACE(text);
    server_id_t out = before;
    EXPECT_FALSE(server_id_t::parse(text, &out));
    EXPECT_EQ(before, out);
  }
}

TEST(ServerIdTest, OrderPutsProxiesFirstAndGreaterUuidsFirst) {
  const server_id_t low = server_id_t::from_uuid(filled_uuid(0x01));
  const server_id_t high = server_id_t::from_uuid(filled_uuid(0xf0));
  const server_id_t proxy_low = server_id_t::from_proxy_uuid(filled_uuid(0x01));
  const server_id_t proxy_high = server_id_t::from_proxy_uuid(filled_uuid(0xf0));
  // Only the last byte differs: the comparison must reach it, and treat bytes as unsigned.
  uuid_u last_small = filled_uuid(0x22);
  uuid_u last_big = last_small;
  // Read as a signed char, 0xff would be -1 and so below 0x22, and the two tails would change
  // places in the set.
  last_big.data()[15] = 0xff;
  const server_id_t small_tail = server_id_t::from_uuid(last_small);
  const server_id_t big_tail = server_id_t::from_uuid(last_big);

  // Listed out of order, so the sequence comes from the comparison alone. The flag decides first,
  // then the uuid from the greatest down: 0xf0, the two that start with 0x22, then 0x01.
  const std::set<server_id_t> ids = {low, small_tail, proxy_low, high, big_tail, proxy_high};
  const std::vector<server_id_t> expected = {proxy_high, proxy_low, high, big_tail, small_tail, low};
  EXPECT_EQ(expected, std::vector<server_id_t>(ids.begin(), ids.end()));
  // The flag outweighs the uuid: the lowest proxy here still comes before the highest server.
  EXPECT_TRUE(server_id_t::from_proxy_uuid(filled_uuid(0x01)) < server_id_t::from_uuid(filled_uuid(0xf0)));
  EXPECT_EQ(std::strong_ordering::equal, low <=> server_id_t::from_uuid(filled_uuid(0x01)));

  // Peer ids carry no flag and sort by uuid alone, greatest first, so the nil id, all zeros, comes
  // last.
  const std::set<peer_id_t> peers = {peer_id_t(filled_uuid(0x01)), peer_id_t(), peer_id_t(filled_uuid(0xf0))};
  const std::vector<peer_id_t> expected_peers = {peer_id_t(filled_uuid(0xf0)), peer_id_t(filled_uuid(0x01)),
                                                 peer_id_t()};
  EXPECT_EQ(expected_peers, std::vector<peer_id_t>(peers.begin(), peers.end()));
}

TEST(ServerIdTest, WireFormFoldsTheProxyFlagIntoByteEight) {
  const uuid_u u = sample_uuid();
  const std::string uuid_bytes(reinterpret_cast<const char *>(u.data()), uuid_u::static_size);

  EXPECT_EQ(uuid_bytes, serialized(server_id_t::from_uuid(u)));
  std::string proxy_bytes = uuid_bytes;
  // Byte 8 of the sample goes from 0x81 to 0xc1; the other fifteen bytes are the same in both
  // forms.
  proxy_bytes[8] = static_cast<char>(proxy_bytes[8] | 0x40);
  EXPECT_EQ(proxy_bytes, serialized(server_id_t::from_proxy_uuid(u)));

  // Each readable version reads both forms back.
  auto check_version = [&]<cluster_version_t W>() {
    SCOPED_TRACE(static_cast<int>(W));
    server_id_t out;
    ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(uuid_bytes, &out));
    EXPECT_EQ(server_id_t::from_uuid(u), out);
    // Read into the same `out`, which now holds the server id, so this read has to set the flag
    // itself.
    ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(proxy_bytes, &out));
    EXPECT_EQ(server_id_t::from_proxy_uuid(u), out);
  };
  // The version is a template argument, which a plain loop could not supply, so the index pack
  // expands to one call per entry of the array. A failed ASSERT returns only from check_version,
  // and the versions after it are still tried.
  [&]<size_t... I>(std::index_sequence<I...>) { (check_version.template operator()<readable_versions[I]>(), ...); }
  (std::make_index_sequence<std::size(readable_versions)>());

  // A set of ids is a count and the ids in set order: proxies first.
  const std::set<server_id_t> ids = {server_id_t::from_uuid(u), server_id_t::from_proxy_uuid(u)};
  // One count byte and two ids of 16 bytes: 33 bytes in all.
  EXPECT_EQ(std::string("\x02") + proxy_bytes + uuid_bytes, serialized(ids));

  // A peer id goes out as the bare 16 bytes of its uuid, with nothing folded into byte 8.
  const peer_id_t peer(u);
  EXPECT_EQ(uuid_bytes, serialized(peer));
  EXPECT_EQ(sample_text, debug_text(peer));
  peer_id_t peer_out;
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<cluster_version_t::CLUSTER>(uuid_bytes, &peer_out));
  EXPECT_EQ(peer, peer_out);
  EXPECT_FALSE(peer_out.is_nil());
  EXPECT_TRUE(peer_id_t().is_nil());
  EXPECT_EQ(std::string(16, '\0'), serialized(peer_id_t()));
}

TEST(ServerIdTest, FailedReadsLeaveTheIdAlone) {
  // These bytes hold another uuid and the other kind of id than `before`, so a read that stored
  // them ahead of its failure would show.
  const std::string bytes = serialized(server_id_t::from_proxy_uuid(sample_uuid()));
  const server_id_t before = server_id_t::from_uuid(filled_uuid(3));
  const peer_id_t peer_before(filled_uuid(3));
  struct case_t {
    const char *what;
    bool fails;
    size_t length;
    archive_result_t expected;
  };
  // Fifteen bytes include the flag in byte 8 but are still one short of an id. The results must
  // also stay apart: a stream that ends is not reported as one that failed.
  const case_t cases[] = {
      {"empty stream", false, 0, archive_result_t::SOCK_EOF},
      {"fifteen bytes", false, 15, archive_result_t::SOCK_EOF},
      {"failing stream", true, 4, archive_result_t::SOCK_ERROR},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string part = bytes.substr(0, c.length);
    server_id_t out = before;
    peer_id_t peer_out = peer_before;
    if (c.fails) {
      failing_read_stream_t s(part);
      EXPECT_EQ(c.expected, deserialize<cluster_version_t::v2_1>(&s, &out));
      // The peer id gets a stream of its own, so its result does not depend on how much the server
      // id's read took.
      failing_read_stream_t s2(part);
      EXPECT_EQ(c.expected, deserialize<cluster_version_t::CLUSTER>(&s2, &peer_out));
    } else {
      EXPECT_EQ(c.expected, read_as<cluster_version_t::v2_1>(part, &out));
      EXPECT_EQ(c.expected, read_as<cluster_version_t::CLUSTER>(part, &peer_out));
    }
    EXPECT_EQ(before, out);
    EXPECT_EQ(peer_before, peer_out);
  }
}

TEST(ServerIdTest, WritingAUuidWithTheFlagBitIsABrokenInvariant) {
  uuid_u u = sample_uuid();
  // Byte 8 becomes 0xc1, which makes the uuid's bytes equal to the wire form of the sample's proxy
  // id. Written out as a server id, it would be read back as that proxy.
  u.data()[8] |= 0x40;
  // The expected text quotes the checked condition itself, so rewording the condition means
  // changing this string too.
  EXPECT_TRUE(test_support::stops_with([&] { serialized(server_id_t::from_uuid(u)); },
                                       "Guarantee failed: [(flagged_uuid.data()[8] & 0x40) == 0] "));
}

}  // namespace server_id_test
}  // namespace
