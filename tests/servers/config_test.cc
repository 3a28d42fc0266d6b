// Server configuration records: their exact bytes, reading them back at every readable version (including bad and
// short input), equality, and the lookup of a server's name with its error line for a server that is missing.

#include "servers/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "base/logger.hpp"
#include "support/captured_log.hpp"

namespace {
namespace config_test {

using archive_test::bytes;
using archive_test::read_as;
using archive_test::scripted_read_stream_t;
using archive_test::serialized;
using archive_test::stream_end_t;
using archive_test::uuid_bytes;

// Checks the configuration records against bytes written out by hand, in both directions:
// serialized() must give exactly those bytes, and read_as() must turn them back into an equal
// value at each readable version. Small builders supply fixed names, tags and ids, so that the
// expected bytes and log lines can be worked out on paper. Reading is then tried on repeated,
// out-of-range and truncated input, where the kind of error matters as well as the failure. The
// last test leaves the bytes aside and checks the name lookup together with the line it logs.
name_string_t name(const char *text) { return name_string_t::guarantee_valid(text); }

// Tags go into a set, so their order and any repeats in the argument make no difference to the
// result. The equality test relies on this.
server_config_t make_config(const char *server_name, std::vector<const char *> tags, std::optional<uint64_t> cache) {
  server_config_t c;
  c.name = name(server_name);
  for (const char *t : tags) c.tags.insert(name(t));
  c.cache_size_bytes = cache;
  return c;
}

uuid_u filled_uuid(uint8_t fill) {
  uuid_u u;
  for (size_t i = 0; i < uuid_u::static_size; ++i) u.data()[i] = fill;
  // Forces the two top bits of this byte to 10, so it differs from the fill: 0x11 gives 0x91 and
  // 0x22 gives 0xa2. That leaves bit 0x40 clear, the bit which marks a proxy in the serialized id.
  u.data()[8] = 0x80 | (fill & 0x3f);
  return u;
}

// Reads the bytes at versions 6, 7 and 8 and checks that each gives the expected value.
template <class T>
void expect_reads_back(const std::string &input, const T &expected) {
  // The version is a template argument that cannot be deduced from a call, hence the explicit
  // operator() calls below. A failed ASSERT leaves just this lambda, so the other versions are
  // still tried.
  auto one = [&]<cluster_version_t W>() {
    SCOPED_TRACE(static_cast<int>(W));
    T out;
    ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(input, &out));
    EXPECT_EQ(expected, out);
  };
  one.template operator()<cluster_version_t::v2_1>();
  one.template operator()<cluster_version_t::v2_2>();
  one.template operator()<cluster_version_t::v2_3>();
}

TEST(ServerConfigTest, ExactBytesAndReadingBack) {
  // Length 2, the text "s1", a tag count of 0, and a 0 byte for the absent cache size.
  const std::string s1_config = bytes({0x02, 0x73, 0x31, 0x00, 0x00});
  const std::string version_one = bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  struct case_t {
    const char *what;
    server_config_t config;
    std::string expected;
  };
  // A present cache size is a 1 byte followed by eight bytes, lowest first: 1073741824 is
  // 0x40000000, so 0x40 comes fourth. In the last case the tags are given as b, default, a and
  // written as a, b, default, each behind its length.
  const case_t cases[] = {
      {"name only", make_config("s1", {}, std::nullopt), s1_config},
      {"a cache size", make_config("s1", {}, 1073741824),
       bytes({0x02, 0x73, 0x31, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00})},
      {"tags in sorted order", make_config("s1", {"b", "default", "a"}, std::nullopt),
       bytes({0x02, 0x73, 0x31, 0x03, 0x01, 'a', 0x01, 'b', 0x07, 'd', 'e', 'f', 'a', 'u', 'l', 't', 0x00})},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, serialized(c.config));
    expect_reads_back(c.expected, c.config);

    server_config_versioned_t versioned;
    versioned.config = c.config;
    versioned.version = 1;
    // The version follows the configuration directly, as eight bytes with no separator.
    EXPECT_EQ(c.expected + version_one, serialized(versioned));
    expect_reads_back(c.expected + version_one, versioned);
  }

  server_config_versioned_t big;
  big.config = make_config("s1", {}, std::nullopt);
  // Eight different bytes, so any swap in the byte order would show.
  big.version = 0x0102030405060708;
  EXPECT_EQ(s1_config + bytes({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}), serialized(big));

  // Tags that arrive out of order are read as the ordered set; a repeated tag is kept once.
  server_config_t out;
  ASSERT_EQ(
      archive_result_t::SUCCESS,
      read_as<cluster_version_t::v2_1>(bytes({0x02, 0x73, 0x31, 0x03, 0x01, 'b', 0x01, 'a', 0x01, 'b', 0x00}), &out));
  EXPECT_EQ(make_config("s1", {"a", "b"}, std::nullopt), out);
  // Names and tags are taken as stored, without the naming rule.
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<cluster_version_t::CLUSTER>(bytes({0x01, '-', 0x01, 0x00, 0x00}), &out));
  EXPECT_EQ("-", out.name.str());
  // The same out held the tags a and b from the read before, so a size of 1 also shows that
  // reading replaces the old tags. The check guards the begin() below.
  ASSERT_EQ(1u, out.tags.size());
  EXPECT_TRUE(out.tags.begin()->empty());
}

TEST(ServerConfigTest, BadAndShortInput) {
  // Fifteen bytes: 3 for the name, 1 for the tag count, 2 for the tag, 1 for the presence byte and
  // 8 for the cache size. The cuts in the cases below are counted from this layout.
  const std::string whole = serialized(make_config("s1", {"t"}, 5));
  struct case_t {
    const char *what;
    std::string input;
    // What the stream reports once the input is used up: a plain end or a failure. The reader must
    // pass on the difference.
    stream_end_t end;
    archive_result_t expected;
  };
  // Lengths and counts carry seven bits a byte, lowest first, so 80 80 80 80 10 is 0x10 shifted
  // left by 28, or 2^32. Such a count must give RANGE_ERROR although no data follows it, not
  // SOCK_EOF. Among the cuts, 2 bytes end inside the name, 5 end after the tag's length, and 4 end
  // after the tag count.
  const case_t cases[] = {
      {"tag count of 2^32", bytes({0x02, 0x73, 0x31, 0x80, 0x80, 0x80, 0x80, 0x10}), stream_end_t::eof,
       archive_result_t::RANGE_ERROR},
      {"name length of 2^32", bytes({0x80, 0x80, 0x80, 0x80, 0x10}), stream_end_t::eof, archive_result_t::RANGE_ERROR},
      {"presence byte 2", bytes({0x02, 0x73, 0x31, 0x00, 0x02}), stream_end_t::eof, archive_result_t::RANGE_ERROR},
      {"empty", "", stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"name cut short", whole.substr(0, 2), stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"tags cut short", whole.substr(0, 5), stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"cache size cut short", whole.substr(0, whole.size() - 1), stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"failing stream", whole.substr(0, 4), stream_end_t::error, archive_result_t::SOCK_ERROR},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    server_config_t out;
    EXPECT_EQ(c.expected, read_as<cluster_version_t::v2_2>(c.input, &out, c.end));
  }

  // A versioned configuration whose version is cut short.
  server_config_versioned_t versioned;
  // The configuration is complete here, but three of the eight version bytes are there.
  EXPECT_EQ(archive_result_t::SOCK_EOF,
            read_as<cluster_version_t::CLUSTER>(whole + bytes({0x01, 0x00, 0x00}), &versioned));
  // An error inside the configuration comes out unchanged from the versioned record.
  EXPECT_EQ(archive_result_t::RANGE_ERROR,
            read_as<cluster_version_t::CLUSTER>(bytes({0x02, 0x73, 0x31, 0x00, 0x02}), &versioned));
}

TEST(ServerConfigTest, Equality) {
  const server_config_t base = make_config("s1", {"a", "b"}, 10);
  struct case_t {
    const char *what;
    server_config_t other;
    bool equal;
  };
  // Each unequal case differs from base in one field, so a comparison that left out that field
  // would fail. "another tag" keeps the count at two, which a comparison of sizes alone would
  // miss.
  const case_t cases[] = {
      {"the same", make_config("s1", {"b", "a"}, 10), true},
      {"another name", make_config("s2", {"a", "b"}, 10), false},
      {"fewer tags", make_config("s1", {"a"}, 10), false},
      {"another tag", make_config("s1", {"a", "c"}, 10), false},
      {"no cache size", make_config("s1", {"a", "b"}, std::nullopt), false},
      {"another cache size", make_config("s1", {"a", "b"}, 11), false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.equal, base == c.other);
    EXPECT_EQ(!c.equal, base != c.other);
  }

  server_config_versioned_t v1, v2;
  v1.config = base;
  v1.version = 1;
  v2.config = base;
  v2.version = 2;
  // The same configuration under another version counts as a different record.
  EXPECT_NE(v1, v2);
  v2.version = 1;
  EXPECT_EQ(v1, v2);
}

TEST(ServerNameMapTest, BytesReadingBackAndRepeatedIds) {
  const server_id_t server = server_id_t::from_uuid(filled_uuid(0x11));
  const server_id_t proxy = server_id_t::from_proxy_uuid(filled_uuid(0x22));
  server_name_map_t map;
  map.names[server] = {3, name("alpha")};
  map.names[proxy] = {1, name("p")};

  std::string proxy_id = uuid_bytes(proxy.get_uuid());
  // get_uuid() gives the id without its proxy mark, but the serialized form has it in this byte:
  // 0xa2 | 0x40 is 0xe2.
  proxy_id[8] = static_cast<char>(proxy_id[8] | 0x40);
  // Proxies come first in the map's order.
  const std::string expected = bytes({0x02}) + proxy_id + bytes({1, 0, 0, 0, 0, 0, 0, 0, 0x01, 'p'}) +
                               uuid_bytes(server.get_uuid()) +
                               bytes({3, 0, 0, 0, 0, 0, 0, 0, 0x05, 'a', 'l', 'p', 'h', 'a'});
  EXPECT_EQ(expected, serialized(map));
  expect_reads_back(expected, map);
  expect_reads_back(bytes({0x00}), server_name_map_t());

  // A repeated id keeps the first entry read; what was in the map before is gone.
  const std::string entry_one = uuid_bytes(server.get_uuid()) + bytes({4, 0, 0, 0, 0, 0, 0, 0, 0x01, 'x'});
  // The second entry has the higher version, 9 against 4, and still loses: the order of reading
  // decides, not the version.
  const std::string entry_two = uuid_bytes(server.get_uuid()) + bytes({9, 0, 0, 0, 0, 0, 0, 0, 0x01, 'y'});
  // Starts as a full copy so that a leftover proxy entry, or the old name alpha, would make the
  // comparison below fail.
  server_name_map_t out = map;
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<cluster_version_t::v2_1>(bytes({0x02}) + entry_one + entry_two, &out));
  server_name_map_t first_only;
  first_only.names[server] = {4, name("x")};
  EXPECT_EQ(first_only, out);

  EXPECT_EQ(archive_result_t::RANGE_ERROR,
            read_as<cluster_version_t::CLUSTER>(bytes({0x80, 0x80, 0x80, 0x80, 0x10}), &out));
  // Twenty bytes of the entry are its 16-byte id and half of its version.
  EXPECT_EQ(archive_result_t::SOCK_EOF,
            read_as<cluster_version_t::CLUSTER>(bytes({0x01}) + entry_one.substr(0, 20), &out));

  server_name_map_t other = map;
  EXPECT_EQ(map, other);
  other.names[server].first = 4;
  EXPECT_NE(map, other);
  // Restored before each change, so that every inequality rests on a single difference: the
  // version, the name, or a missing entry.
  other = map;
  other.names[server].second = name("beta");
  EXPECT_NE(map, other);
  other = map;
  other.names.erase(proxy);
  EXPECT_NE(map, other);
}

using test_support::captured_log_t;

TEST(ServerNameMapTest, GetReturnsTheNameOrLogsAndNamesTheServerUnknown) {
  const server_id_t server = server_id_t::from_uuid(filled_uuid(0x11));
  const server_id_t other_server = server_id_t::from_uuid(filled_uuid(0x05));
  const server_id_t proxy = server_id_t::from_proxy_uuid(filled_uuid(0x22));
  const server_id_t missing_proxy = server_id_t::from_proxy_uuid(filled_uuid(0x33));
  server_name_map_t map;
  map.names[server] = {3, name("alpha")};
  map.names[other_server] = {1, name("beta")};
  map.names[proxy] = {1, name("p")};

  struct case_t {
    const char *what;
    server_name_map_t names;
    server_id_t id;
    const char *expected_name;
    // Empty when the lookup succeeds and nothing may be logged.
    std::string expected_line;
  };
  // The proxy comes first, then the id filled with 0x11 ahead of the one filled with 0x05, so the
  // servers are not listed by ascending bytes. Sorting this text by uuid would break the expected
  // lines.
  const std::string list = uuid_to_str(proxy.get_uuid()) + "=p, " + uuid_to_str(server.get_uuid()) + "=alpha, " +
                           uuid_to_str(other_server.get_uuid()) + "=beta";
  // In the last case the map holds the same uuid as a server, yet the lookup for a proxy fails:
  // the kind is part of the key. The "proxy-" prefix in the line is what tells the two apart, as
  // the list shows bare uuids.
  const case_t cases[] = {
      {"present", map, server, "alpha", ""},
      {"present proxy", map, proxy, "p", ""},
      {"empty map", server_name_map_t(), server, "__unknown_server__",
       "Internal error: Couldn't find server name for server ID. Expected: " + server.print() +
           " Found: (none) Please file a bug report."},
      {"missing proxy", map, missing_proxy, "__unknown_server__",
       "Internal error: Couldn't find server name for server ID. Expected: proxy-" +
           uuid_to_str(missing_proxy.get_uuid()) + " Found: " + list + " Please file a bug report."},
      {"same uuid, other kind", map, server_id_t::from_proxy_uuid(server.get_uuid()), "__unknown_server__",
       "Internal error: Couldn't find server name for server ID. Expected: proxy-" + uuid_to_str(server.get_uuid()) +
           " Found: " + list + " Please file a bug report."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    captured_log_t log;
    // A missing id still yields a usable name, the placeholder, so callers get a value and the log
    // carries the error.
    EXPECT_EQ(c.expected_name, c.names.get(c.id).str());
    if (c.expected_line.empty()) {
      EXPECT_TRUE(log.lines.empty());
    } else {
      // Guards lines[0] and rejects a second line. Here the ASSERT stands in the test body itself,
      // so a failure ends the remaining cases too.
      ASSERT_EQ(1u, log.lines.size());
      EXPECT_EQ(log_level_error, log.lines[0].first);
      EXPECT_EQ(c.expected_line, log.lines[0].second);
    }
  }
}

}  // namespace config_test
}  // namespace
