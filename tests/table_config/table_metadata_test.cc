// Table configuration records: their exact bytes, reading them back at every version that reads them, refusals of
// bad and short input, equality, and the shard scheme's key ranges.

#include "table_config/table_metadata.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "support/expect_stop.hpp"

using archive_test::bytes;
using archive_test::read_as;
using archive_test::serialized;
using archive_test::stream_end_t;
using archive_test::uuid_bytes;

namespace {
namespace table_metadata_test {

using change_t = table_config_and_shards_change_t;

name_string_t name(const char *text) { return name_string_t::guarantee_valid(text); }

// Gives a recognisable id whose 16 bytes all equal the fill except byte 8, where the top two bits
// are forced to 10. A fill of 0x11 gives 0x91 there and 0x55 gives 0x95. Bit 0x40 of that byte is
// therefore clear, which leaves it free for the proxy flag on the wire.
uuid_u filled_uuid(uint8_t fill) {
  uuid_u u;
  for (size_t i = 0; i < uuid_u::static_size; ++i) u.data()[i] = fill;
  u.data()[8] = 0x80 | (fill & 0x3f);
  return u;
}

server_id_t server(uint8_t fill) { return server_id_t::from_uuid(filled_uuid(fill)); }

// The 16 bytes of a server id on the wire.
std::string id_bytes(const server_id_t &id) {
  // The uuid is taken without the proxy flag, so the flag is added by hand here; the expected
  // bytes then do not depend on the serializer under test.
  std::string out = uuid_bytes(id.get_uuid());
  if (id.is_proxy())
    out[8] = static_cast<char>(out[8] | 0x40);
  return out;
}

// An index of every row under the number n.
sindex_definition_t constant_index(double n, bool multi, sindex_geo_bool_t geo) {
  // The function takes one argument and ignores it. Calls with the same number and flags build
  // separate definitions that must compare equal, which the equality test relies on.
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  sindex_definition_t definition;
  definition.func = ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.expr(ql::datum_t(n))).root_term()));
  definition.func_version = quql_version_t::v2_0;
  definition.multi = multi ? sindex_multi_bool_t::MULTI : sindex_multi_bool_t::SINGLE;
  definition.geo = geo;
  return definition;
}

// Nothing is checked here: the caller must list the non-voting replicas and the primary among all
// replicas if the shard is to make sense.
table_config_t::shard_t make_shard(std::vector<server_id_t> all, std::vector<server_id_t> nonvoting,
                                   server_id_t primary) {
  table_config_t::shard_t shard;
  // Inserted in the order given; the sets keep their own order.
  for (const server_id_t &s : all) shard.all_replicas.insert(s);
  for (const server_id_t &s : nonvoting) shard.nonvoting_replicas.insert(s);
  shard.primary_replica = primary;
  return shard;
}

// The base record of most tests. Its bytes are spelled out in config_bytes(), so a change to a
// value here must be made there as well.
table_config_t make_config() {
  table_config_t config;
  config.basic.name = name("users");
  config.basic.database = filled_uuid(0x0d);
  config.basic.primary_key = "id";
  // The first shard has a voting primary and a non-voting replica, and the second a lone primary,
  // so both a filled and an empty non-voting set get written.
  config.shards.push_back(make_shard({server(0x11), server(0x22)}, {server(0x11)}, server(0x22)));
  config.shards.push_back(make_shard({server(0x33)}, {}, server(0x33)));
  config.write_acks = write_acks_t::MAJORITY;
  config.durability = write_durability_t::soft;
  return config;
}

table_config_and_shards_t make_config_and_shards() {
  table_config_and_shards_t c;
  c.config = make_config();
  // One split point cuts two key ranges, matching the two shards of make_config(). The names below
  // cover all three servers used as replicas. A change message is refused if either of these stops
  // holding.
  c.shard_scheme.split_points.push_back(store_key_t("m"));
  // Each entry pairs a version number with the name; the versions 7 and 2 differ so that entries
  // mixed up in the bytes would show.
  c.server_names.names[server(0x11)] = {7, name("a")};
  c.server_names.names[server(0x22)] = {7, name("beta")};
  c.server_names.names[server(0x33)] = {2, name("c")};
  return c;
}

// The bytes of make_config(), written out by hand.
std::string config_bytes() {
  // Strings carry a length byte and sets a count byte. The first shard reads: two replicas, ids
  // 0x22 and 0x11, one non-voting id 0x11, then the primary 0x22. Index count, acknowledgements
  // and durability must remain the last three bytes, because other tests cut this string two or
  // three bytes from its end.
  return bytes({0x05, 'u', 's', 'e', 'r', 's'}) + uuid_bytes(filled_uuid(0x0d)) + bytes({0x02, 'i', 'd'}) +
         // Two shards; server ids sort by descending uuid bytes.
         bytes({0x02}) + bytes({0x02}) + id_bytes(server(0x22)) + id_bytes(server(0x11)) + bytes({0x01}) +
         id_bytes(server(0x11)) + id_bytes(server(0x22)) + bytes({0x01}) + id_bytes(server(0x33)) + bytes({0x00}) +
         id_bytes(server(0x33)) +
         // No indexes, majority acknowledgements, soft durability.
         bytes({0x00, 0x01, 0x01});
}

std::string config_and_shards_bytes() {
  // The split points take exactly three bytes: a count of one, a key length of one and the key.
  // Then come three names in descending id order, each an id, an eight-byte version with the low
  // byte first, and the name with its length.
  return config_bytes() + bytes({0x01, 0x01, 'm'}) + bytes({0x03}) + id_bytes(server(0x33)) +
         bytes({2, 0, 0, 0, 0, 0, 0, 0, 0x01, 'c'}) + id_bytes(server(0x22)) +
         bytes({7, 0, 0, 0, 0, 0, 0, 0, 0x04, 'b', 'e', 't', 'a'}) + id_bytes(server(0x11)) +
         bytes({7, 0, 0, 0, 0, 0, 0, 0, 0x01, 'a'});
}

// Reads the bytes at each version in Ws and checks that each gives the expected value.
template <class T, cluster_version_t... Ws>
void expect_reads_back_at(const std::string &input, const T &expected) {
  // The fold below calls this once for each version, in the order given. A failed ASSERT leaves
  // only this lambda, so the remaining versions are still tried, and the trace tells which one
  // failed.
  auto one = [&]<cluster_version_t W>() {
    SCOPED_TRACE(static_cast<int>(W));
    T out;
    ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(input, &out));
    EXPECT_EQ(expected, out);
  };
  (one.template operator()<Ws>(), ...);
}

template <class T>
void expect_reads_back(const std::string &input, const T &expected) {
  // Only for records whose bytes are the same at all three versions; a configuration with index
  // functions must name its versions itself.
  expect_reads_back_at<T, cluster_version_t::v2_1, cluster_version_t::v2_2, cluster_version_t::v2_3>(input, expected);
}

TEST(TableConfigTest, ExactBytesAndReadingBack) {
  table_basic_config_t basic;
  basic.name = name("t");
  basic.database = filled_uuid(0x44);
  basic.primary_key = "key";
  const std::string basic_bytes = bytes({0x01, 't'}) + uuid_bytes(filled_uuid(0x44)) + bytes({0x03, 'k', 'e', 'y'});
  EXPECT_EQ(basic_bytes, serialized(basic));
  expect_reads_back(basic_bytes, basic);

  // A proxy's flag goes into bit 0x40 of byte 8 and comes back as the flag.
  const server_id_t proxy = server_id_t::from_proxy_uuid(filled_uuid(0x55));
  // The proxy is in both sets, so its flag has to survive in each of them, while the primary stays
  // an ordinary server.
  const table_config_t::shard_t shard = make_shard({server(0x11), proxy}, {proxy}, server(0x11));
  // For fill 0x55, byte 8 is 0x95 in the plain uuid and 0xd5 once the flag is added.
  std::string proxy_wire = uuid_bytes(filled_uuid(0x55));
  proxy_wire[8] = static_cast<char>(proxy_wire[8] | 0x40);
  // Proxies sort first.
  const std::string shard_bytes =
      bytes({0x02}) + proxy_wire + id_bytes(server(0x11)) + bytes({0x01}) + proxy_wire + id_bytes(server(0x11));
  EXPECT_EQ(shard_bytes, serialized(shard));
  expect_reads_back(shard_bytes, shard);

  EXPECT_EQ(config_bytes(), serialized(make_config()));
  expect_reads_back(config_bytes(), make_config());

  table_config_t defaults;
  // After the empty name and the default database id come an empty primary key, no shards, no
  // indexes, single acknowledgements (0) and hard durability (2).
  EXPECT_EQ(bytes({0x00}) + uuid_bytes(uuid_u()) + bytes({0x00, 0x00, 0x00, 0x00, 0x02}), serialized(defaults));

  EXPECT_EQ(config_and_shards_bytes(), serialized(make_config_and_shards()));
  expect_reads_back(config_and_shards_bytes(), make_config_and_shards());
}

TEST(TableConfigTest, IndexesInNameOrderWithTheirDefinitions) {
  table_config_t config = make_config();
  // The two definitions differ in function, multi and geo, so an entry read back under the wrong
  // name would not compare equal.
  const sindex_definition_t plain = constant_index(1, false, sindex_geo_bool_t::REGULAR);
  const sindex_definition_t geo_multi = constant_index(2, true, sindex_geo_bool_t::GEO);
  // Names order by unsigned bytes: 0x80 after every ASCII letter.
  config.sindexes["\x80"] = plain;
  config.sindexes["b"] = geo_multi;
  config.sindexes["a"] = plain;

  // Builds the expected bytes of one index: name length, name, function, then one byte each for
  // function version, multi and geo. The single length byte is enough only for short names such as
  // these.
  const auto entry = [](const std::string &index_name, const sindex_definition_t &d) {
    return std::string(1, static_cast<char>(index_name.size())) + index_name + serialized(d.func) +
           bytes({static_cast<int>(d.func_version), static_cast<int>(d.multi), static_cast<int>(d.geo)});
  };
  const std::string no_indexes = config_bytes();
  // The last three bytes of the plain configuration are the index count 0 and the two write
  // settings. They are cut off and replaced by a count of 3, the entries in name order, and the
  // same two settings, 0x01 and 0x01.
  const std::string expected = no_indexes.substr(0, no_indexes.size() - 3) + bytes({0x03}) + entry("a", plain) +
                               entry("b", geo_multi) + entry("\x80", plain) + bytes({0x01, 0x01});
  EXPECT_EQ(expected, serialized(config));
  // Index functions were written in another form before version 7: the nested function is read at the record's
  // version.
  expect_reads_back_at<table_config_t, cluster_version_t::v2_2, cluster_version_t::v2_3>(expected, config);
  table_config_t out;
  // Only the failure is checked and not its kind, since the older reader may trip over these bytes
  // at various places.
  EXPECT_NE(archive_result_t::SUCCESS, read_as<cluster_version_t::v2_1>(expected, &out));

  // An index function whose body does not compile is refused, in a configuration and in a change.
  const std::string good_func = serialized(plain.func);
  const std::string body = "[69,[[1,5,0],[1,1,0]],0]";
  // A function of no parameters and nothing captured: the kind byte, an empty scope, no parameters, then the body.
  const std::string bad_func =
      std::string(7, '\0') + test_support::le32(body.size() + 1) + body + std::string(1, '\0') + test_support::le32(0);
  std::string bad_entry = entry("a", plain);
  // The function starts at offset 2, after the length byte and the one-letter name. The three
  // option bytes behind it stay valid, so the function alone can be the reason for the refusal.
  bad_entry.replace(2, good_func.size(), bad_func);
  EXPECT_EQ(archive_result_t::RANGE_ERROR,
            read_as<cluster_version_t::v2_3>(
                no_indexes.substr(0, no_indexes.size() - 3) + bytes({0x01}) + bad_entry + bytes({0x01, 0x01}), &out));
  change_t change;
  // Tag 2 is the creation of an index, whose fields have the same layout as a configuration's
  // index entry, so the same bad entry serves both readers.
  EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<cluster_version_t::CLUSTER>(bytes({0x02}) + bad_entry, &change));

  // One entry on its own: the name, then the definition.
  const std::pair<std::string, sindex_definition_t> one("b", geo_multi);
  // The pair type is what the index map holds, and it must give the same bytes alone as inside a
  // configuration.
  EXPECT_EQ(entry("b", geo_multi), serialized(one));
  expect_reads_back_at<std::pair<std::string, sindex_definition_t>, cluster_version_t::v2_2, cluster_version_t::v2_3>(
      entry("b", geo_multi), one);
}

TEST(TableConfigTest, WriteSettingsBytes) {
  // Cuts off the acknowledgements and durability bytes, so that each case supplies its own tail
  // after a valid index count.
  const std::string prefix = config_bytes().substr(0, config_bytes().size() - 2);
  // The two settings are compared only for cases that expect success; refused cases leave them at
  // their defaults.
  struct case_t {
    const char *what;
    std::string tail;
    archive_result_t expected;
    write_acks_t acks = write_acks_t::SINGLE;
    write_durability_t durability = write_durability_t::soft;
  };
  // The two settings have different valid ranges: 0 and 1 for acknowledgements, but 1 and 2 for
  // durability, so a zero byte is good in the first place and refused in the second. The bad
  // values sit just outside these ranges, plus 255 for the acknowledgements.
  const case_t cases[] = {
      {"single, soft", bytes({0x00, 0x01}), archive_result_t::SUCCESS, write_acks_t::SINGLE, write_durability_t::soft},
      {"majority, hard", bytes({0x01, 0x02}), archive_result_t::SUCCESS, write_acks_t::MAJORITY,
       write_durability_t::hard},
      {"acks 2", bytes({0x02, 0x01}), archive_result_t::RANGE_ERROR},
      {"acks 255", bytes({0xff, 0x01}), archive_result_t::RANGE_ERROR},
      {"durability 0", bytes({0x00, 0x00}), archive_result_t::RANGE_ERROR},
      {"durability 3", bytes({0x00, 0x03}), archive_result_t::RANGE_ERROR},
      {"durability missing", bytes({0x00}), archive_result_t::SOCK_EOF},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    table_config_t out;
    ASSERT_EQ(c.expected, read_as<cluster_version_t::v2_2>(prefix + c.tail, &out));
    if (c.expected == archive_result_t::SUCCESS) {
      EXPECT_EQ(c.acks, out.write_acks);
      EXPECT_EQ(c.durability, out.durability);
      // Writing the record again must give the input back, so both settings are checked in both
      // directions.
      EXPECT_EQ(prefix + c.tail, serialized(out));
    }
  }
}

TEST(TableConfigTest, BadAndShortInput) {
  const std::string whole = config_and_shards_bytes();
  // Skips the configuration and the three bytes of the split points (count, key length, key), so
  // it points at the count of server names.
  const size_t names_start = config_bytes().size() + 3;
  // Counts carry seven bits a byte, lowest first, with the top bit marking that more follow. Four
  // bytes of 0xff give 28 one bits and 0x0f adds four more, which makes 2^32 - 1, the largest
  // count accepted.
  const std::string huge_count = bytes({0xff, 0xff, 0xff, 0xff, 0x0f});
  // The four leading bytes contribute nothing but their continuation bits, and 0x10 shifted by 28
  // is 2^32, one more than fits in 32 bits.
  const std::string over_32_bits = bytes({0x80, 0x80, 0x80, 0x80, 0x10});
  // Ends after an empty primary key, so whatever a case appends starts at the shard count.
  const std::string basic = bytes({0x01, 't'}) + uuid_bytes(uuid_u()) + bytes({0x00});
  struct case_t {
    const char *what;
    std::string input;
    stream_end_t end;
    archive_result_t expected;
  };
  // The cuts land inside particular fields. Ten bytes of the whole are the six of the name and
  // four of the database id. Twenty bytes past the start of the names are the count, one 16-byte
  // id and three bytes of its version. Dropping the last byte leaves a name whose length promises
  // one more.
  const case_t cases[] = {
      {"empty", "", stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"cut in the database id", whole.substr(0, 10), stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"shard count of 2^32", basic + over_32_bits, stream_end_t::eof, archive_result_t::RANGE_ERROR},
      {"index count of 2^32", basic + bytes({0x00}) + over_32_bits, stream_end_t::eof, archive_result_t::RANGE_ERROR},
      // A count far beyond the bytes that follow commits no memory for it.
      {"2^32 - 1 shards announced", basic + huge_count, stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"replica count of 2^32", basic + bytes({0x01}) + over_32_bits, stream_end_t::eof, archive_result_t::RANGE_ERROR},
      {"cut in a shard", basic + bytes({0x01, 0x01, 0x00}), stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"cut before the split points", config_bytes(), stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"split point of 251 bytes", config_bytes() + bytes({0x01, 0xfb}) + std::string(251, 'k'), stream_end_t::eof,
       archive_result_t::RANGE_ERROR},
      {"cut in the server names", whole.substr(0, names_start + 20), stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"cut in a server's name", whole.substr(0, whole.size() - 1), stream_end_t::eof, archive_result_t::SOCK_EOF},
      {"failing stream", whole.substr(0, names_start + 20), stream_end_t::error, archive_result_t::SOCK_ERROR},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    table_config_and_shards_t out;
    // The end of the stream decides between the two read errors: the same cut bytes give SOCK_EOF
    // when the stream just ends and SOCK_ERROR when it fails.
    EXPECT_EQ(c.expected, read_as<cluster_version_t::v2_3>(c.input, &out, c.end));
  }
}

TEST(TableShardSchemeTest, BytesRangesAndOrder) {
  // A scheme has one shard more than it has split points, so an empty one is a single shard over
  // every key and never a scheme of no shards.
  table_shard_scheme_t none;
  EXPECT_EQ(bytes({0x00}), serialized(none));
  EXPECT_EQ(1u, none.num_shards());
  EXPECT_EQ(key_range_t::universe(), none.get_shard_range(0));

  table_shard_scheme_t two;
  two.split_points = {store_key_t("g"), store_key_t("p")};
  const std::string two_bytes = bytes({0x02, 0x01, 'g', 0x01, 'p'});
  EXPECT_EQ(two_bytes, serialized(two));
  expect_reads_back_at<table_shard_scheme_t, cluster_version_t::v1_16, cluster_version_t::v2_0, cluster_version_t::v2_1,
                       cluster_version_t::v2_2, cluster_version_t::v2_3>(two_bytes, two);
  ASSERT_EQ(3u, two.num_shards());
  // The outer ends are unbounded and each split point is an open right bound and then a closed
  // left bound, so the ranges meet without gap or overlap.
  EXPECT_EQ(key_range_t(key_range_t::none, store_key_t(), key_range_t::open, store_key_t("g")), two.get_shard_range(0));
  EXPECT_EQ(key_range_t(key_range_t::closed, store_key_t("g"), key_range_t::open, store_key_t("p")),
            two.get_shard_range(1));
  EXPECT_EQ(key_range_t(key_range_t::closed, store_key_t("p"), key_range_t::none, store_key_t()),
            two.get_shard_range(2));
  // A key equal to a split point belongs to the shard on its right: g falls in shard 1, while p is
  // left to shard 2.
  EXPECT_TRUE(two.get_shard_range(1).contains_key(store_key_t("g")));
  EXPECT_FALSE(two.get_shard_range(1).contains_key(store_key_t("p")));

  // Split points that meet or go back would cut empty or reversed ranges.
  struct case_t {
    const char *what;
    std::string input;
    archive_result_t expected;
  };
  // In the first case 0x7a comes before 0x80 only when bytes are compared as unsigned; a signed
  // comparison would make 0x80 negative and refuse valid input. In the second, a key sorts before
  // a longer key that begins with it, even when the extra byte is zero.
  const case_t cases[] = {
      {"ascending by unsigned bytes", bytes({0x02, 0x01, 'z', 0x01, 0x80}), archive_result_t::SUCCESS},
      {"a prefix first", bytes({0x02, 0x01, 'a', 0x02, 'a', 0x00}), archive_result_t::SUCCESS},
      {"repeated", bytes({0x02, 0x01, 'g', 0x01, 'g'}), archive_result_t::RANGE_ERROR},
      {"descending", bytes({0x02, 0x01, 'p', 0x01, 'g'}), archive_result_t::RANGE_ERROR},
      {"cut in a key", bytes({0x01, 0x02, 'g'}), archive_result_t::SOCK_EOF},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    table_shard_scheme_t out;
    EXPECT_EQ(c.expected, read_as<cluster_version_t::v1_16>(c.input, &out));
  }
}

TEST(TableShardSchemeTest, ShardBeyondTheLastIsABrokenInvariant) {
  table_shard_scheme_t scheme;
  scheme.split_points = {store_key_t("g")};
  // One split point gives shards 0 and 1, so 2 is the first index out of range. The process is
  // expected to stop rather than return a range, and the expected text includes the condition
  // itself, so rewording that guarantee means changing this test.
  EXPECT_TRUE(test_support::stops_with([&] { scheme.get_shard_range(2); }, "Guarantee failed: [i < num_shards()]"));
}

TEST(TableConfigTest, Equality) {
  const table_config_and_shards_t base = make_config_and_shards();
  struct case_t {
    const char *what;
    // A plain function pointer is enough because the edits capture nothing; each gets its own copy
    // of the base record.
    void (*edit)(table_config_and_shards_t *);
    bool equal;
  };
  const case_t cases[] = {
      {"unchanged", [](table_config_and_shards_t *) {}, true},
      {"replicas inserted in another order",
       [](table_config_and_shards_t *c) {
         // The sets order their members themselves, so inserting 0x22 before 0x11 leaves the shard
         // equal.
         c->config.shards[0] = make_shard({server(0x22), server(0x11)}, {server(0x11)}, server(0x22));
       },
       true},
      {"the primary as a proxy",
       [](table_config_and_shards_t *c) {
         // The uuid is that of the present primary and only the proxy flag differs, so equality
         // has to look at the flag as well as the uuid.
         c->config.shards[0].primary_replica = server_id_t::from_proxy_uuid(filled_uuid(0x22));
       },
       false},
      {"a replica turned non-voting",
       [](table_config_and_shards_t *c) { c->config.shards[0].nonvoting_replicas.insert(server(0x22)); }, false},
      {"another name", [](table_config_and_shards_t *c) { c->config.basic.name = name("other"); }, false},
      {"another database", [](table_config_and_shards_t *c) { c->config.basic.database = filled_uuid(0x0e); }, false},
      {"another primary key", [](table_config_and_shards_t *c) { c->config.basic.primary_key = "key"; }, false},
      {"one shard fewer", [](table_config_and_shards_t *c) { c->config.shards.pop_back(); }, false},
      {"an index",
       [](table_config_and_shards_t *c) {
         // The base has no indexes, so this compares an empty map with one of a single entry;
         // differing definitions under one name are compared at the end of the test.
         c->config.sindexes["a"] = constant_index(1, false, sindex_geo_bool_t::REGULAR);
       },
       false},
      {"single acknowledgements", [](table_config_and_shards_t *c) { c->config.write_acks = write_acks_t::SINGLE; },
       false},
      {"hard durability", [](table_config_and_shards_t *c) { c->config.durability = write_durability_t::hard; }, false},
      {"another split point", [](table_config_and_shards_t *c) { c->shard_scheme.split_points[0] = store_key_t("n"); },
       false},
      {"another name version", [](table_config_and_shards_t *c) { c->server_names.names[server(0x22)].first = 8; },
       false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    table_config_and_shards_t other = base;
    c.edit(&other);
    EXPECT_EQ(c.equal, base == other);
    // Equality of the whole must agree with that of its three parts taken together, so a part left
    // out of the comparison shows up here.
    EXPECT_EQ(c.equal, base.config == other.config && base.shard_scheme == other.shard_scheme &&
                           base.server_names == other.server_names);
  }

  // Index definitions compare by their own equality.
  table_config_t one = make_config();
  table_config_t two = make_config();
  // The two functions are compiled separately, so the equality below must come from their contents
  // and not from a shared object.
  one.sindexes["a"] = constant_index(1, false, sindex_geo_bool_t::REGULAR);
  two.sindexes["a"] = constant_index(1, false, sindex_geo_bool_t::REGULAR);
  EXPECT_EQ(one, two);
  two.sindexes["a"] = constant_index(2, false, sindex_geo_bool_t::REGULAR);
  EXPECT_NE(one, two);
  // The number is back to 1 and only the multi flag differs, so this inequality cannot come from
  // the function.
  two.sindexes["a"] = constant_index(1, true, sindex_geo_bool_t::REGULAR);
  EXPECT_NE(one, two);
}

TEST(TableConfigTest, VotingReplicas) {
  const table_config_t::shard_t shard =
      make_shard({server(0x11), server(0x22), server(0x33)}, {server(0x22)}, server(0x11));
  // The voting replicas are all replicas minus the non-voting ones: of 0x11, 0x22 and 0x33, taking
  // away 0x22 leaves two. A shard without replicas gives an empty set.
  EXPECT_EQ((std::set<server_id_t>{server(0x11), server(0x33)}), shard.voting_replicas());
  EXPECT_TRUE(table_config_t::shard_t().voting_replicas().empty());
}

TEST(TableConfigChangeTest, TagsAndAlternatives) {
  change_t::sindex_create_t create;
  create.name = "by_n";
  create.definition = constant_index(3, true, sindex_geo_bool_t::REGULAR);
  change_t::sindex_drop_t drop;
  drop.name = "old";
  change_t::sindex_rename_t rename;
  rename.name = "a";
  rename.new_name = "bc";
  // Set to true because false is the likelier default, so a flag that is dropped in writing or
  // reading would be noticed.
  rename.overwrite = true;
  change_t::set_table_config_and_shards_t set;
  set.new_config_and_shards = make_config_and_shards();

  struct case_t {
    const char *what;
    change_t change;
    std::string expected;
  };
  // The type of the argument selects the alternative of the variant, and the tag byte written in
  // front follows from that choice.
  const auto as_change = [](auto alternative) {
    change_t c;
    c.change = std::move(alternative);
    return c;
  };
  // The fields without a tag, used below both behind tag 2 and as a message of their own.
  const std::string create_fields = bytes({0x04, 'b', 'y', '_', 'n'}) + serialized(create.definition);
  const case_t cases[] = {
      {"set", as_change(set), bytes({0x01}) + config_and_shards_bytes()},
      {"create", as_change(create), bytes({0x02}) + create_fields},
      {"drop", as_change(drop), bytes({0x03, 0x03, 'o', 'l', 'd'})},
      {"rename", as_change(rename), bytes({0x04, 0x01, 'a', 0x02, 'b', 'c', 0x01})},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    // The expected bytes are both compared with the output and used as the input, so reading is
    // tested against the fixed layout rather than against whatever the writer produces.
    EXPECT_EQ(c.expected, serialized(c.change));
    change_t out;
    ASSERT_EQ(archive_result_t::SUCCESS, read_as<cluster_version_t::CLUSTER>(c.expected, &out));
    EXPECT_EQ(c.change, out);
    // Each alternative also stands on its own.
    std::visit([&](const auto &alternative) { EXPECT_EQ(c.expected.substr(1), serialized(alternative)); },
               c.change.change);
  }
  EXPECT_EQ(create_fields, serialized(create));
  change_t::sindex_create_t create_out;
  // An alternative read by its own type expects no tag, so the input starts directly with the
  // name's length.
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<cluster_version_t::CLUSTER>(create_fields, &create_out));
  EXPECT_EQ(create, create_out);
}

TEST(TableConfigChangeTest, RefusedMessages) {
  // The single split point still cuts two ranges, but only one shard is left to serve them.
  table_config_and_shards_t one_shard_short = make_config_and_shards();
  one_shard_short.config.shards.pop_back();
  // The opposite mismatch: without split points there is one range for the two shards.
  table_config_and_shards_t no_split_points = make_config_and_shards();
  no_split_points.shard_scheme.split_points.clear();
  table_config_and_shards_t one_unnamed = make_config_and_shards();
  // Server 0x33 is still the primary and only replica of the second shard, so its missing name
  // breaks the rule while the shard count stays right.
  one_unnamed.server_names.names.erase(server(0x33));
  struct case_t {
    const char *what;
    std::string input;
    archive_result_t expected;
  };
  // Writing does not check these rules, so the broken records can be serialized normally and the
  // refusal has to come from reading. Tags run from 1 to 4, and 0 and 5 are the values just
  // outside; the overwrite flag accepts only 0 and 1.
  const case_t cases[] = {
      {"tag 0", bytes({0x00, 0x03, 'o', 'l', 'd'}), archive_result_t::RANGE_ERROR},
      {"tag 5", bytes({0x05, 0x03, 'o', 'l', 'd'}), archive_result_t::RANGE_ERROR},
      {"no tag", "", archive_result_t::SOCK_EOF},
      {"overwrite flag 2", bytes({0x04, 0x01, 'a', 0x01, 'b', 0x02}), archive_result_t::RANGE_ERROR},
      {"overwrite flag missing", bytes({0x04, 0x01, 'a', 0x01, 'b'}), archive_result_t::SOCK_EOF},
      // A leader would build Raft states of a configuration that lacks shards for some of its key ranges.
      {"fewer shards than the scheme cuts", bytes({0x01}) + serialized(one_shard_short), archive_result_t::RANGE_ERROR},
      {"more shards than the scheme cuts", bytes({0x01}) + serialized(no_split_points), archive_result_t::RANGE_ERROR},
      // The leader's contracts name every replica from the configuration's server names.
      {"a replica without a name", bytes({0x01}) + serialized(one_unnamed), archive_result_t::RANGE_ERROR},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    change_t out;
    EXPECT_EQ(c.expected, read_as<cluster_version_t::CLUSTER>(c.input, &out));
  }

  // The same records are read as they are where they are not sent as a change: stored states check them where
  // they are built.
  for (const table_config_and_shards_t &c : {one_shard_short, one_unnamed}) {
    table_config_and_shards_t out;
    // No tag byte is put in front here, so the bytes go to the record's own reader, which does not
    // compare shards, split points and names with one another.
    EXPECT_EQ(archive_result_t::SUCCESS, read_as<cluster_version_t::CLUSTER>(serialized(c), &out));
    EXPECT_EQ(c, out);
  }
}

}  // namespace table_metadata_test
}  // namespace
