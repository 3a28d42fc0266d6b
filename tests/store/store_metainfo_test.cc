// Tests of a store's metainfo: what a new store reports, updates of parts of the map and the pairs they leave in
// the superblock, reopening, and the refusal of metainfo in the old format until it is migrated.
#include "store/store_metainfo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "btree/superblock_metainfo.hpp"
#include "base/archive/buffer_stream.hpp"
#include "buffer_cache/alt.hpp"
#include "store/store_test_fixture.hpp"

namespace {
namespace store_metainfo_test {

using shard_store_test::blob;
using shard_store_test::blob_text;
using shard_store_test::store_env_t;
using shard_store_test::store_options_t;

key_range_t keys(const std::string &left, const std::string &right) {
  return key_range_t(key_range_t::closed, store_key_t(left), key_range_t::open, store_key_t(right));
}

// Every piece of the map as (region, blob text), in visiting order.
std::vector<std::pair<region_t, std::string>> pieces(const region_map_t<binary_blob_t> &map) {
  std::vector<std::pair<region_t, std::string>> out;
  // The visiting order is kept, so comparisons with the result check the order of the pieces as
  // well as their contents.
  map.visit([&](const region_t &r, const binary_blob_t &b) { out.emplace_back(r, blob_text(b)); });
  return out;
}

// The (region, value) pairs the superblock holds, decoded, with the format version.
std::vector<std::pair<region_t, std::string>> stored_pairs(store_t *store, cluster_version_t *version_out) {
  read_token_t token;
  cond_t never;
  std::unique_ptr<txn_t> txn;
  // Declared after txn, so that the superblock is released before the transaction it was opened in
  // ends.
  std::unique_ptr<real_superblock_t> superblock;
  store->open_superblock_for_read(&token, &txn, &superblock, &never, false);
  std::vector<std::pair<std::vector<char>, std::vector<char>>> kv;
  // The pairs are read straight from the superblock rather than through the store's metainfo, so
  // tests see how the map is split in storage.
  read_superblock_metainfo(superblock.get(), &kv, version_out);
  std::vector<std::pair<region_t, std::string>> out;
  for (const auto &pair : kv) {
    region_t region;
    buffer_read_stream_t s(pair.first.data(), pair.first.size());
    // The region is decoded in the CLUSTER format whatever version was read. A fatal assertion
    // cannot be used in a function that returns a value, so a failed decode is recorded and the
    // loop goes on.
    EXPECT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(&s, &region));
    out.emplace_back(region, std::string(pair.second.begin(), pair.second.end()));
  }
  return out;
}

TEST(StoreMetainfoTest, PairKeysAreTheRegionsBytes) {
  // Hash begin and end (8 bytes little-endian each), the left key (length byte, bytes), the right bound's
  // unbounded flag, the right key (length byte, bytes; present also when unbounded).
  const std::vector<char> bounded = serialize_metainfo_region(region_t(0x0102, 0x0304, keys("ab", "c")));
  // 0x0102 is stored as 02 01 and six zeros, and the total is 8 + 8 + 3 + 1 + 2 = 22 bytes. The
  // length is passed because the text holds zero bytes, and the literal is split because "ab" and
  // "c" would otherwise be read as further digits of the hex escapes.
  const std::string expected_bounded("\x02\x01\0\0\0\0\0\0\x04\x03\0\0\0\0\0\0\x02" "ab" "\0\x01" "c", 22);
  EXPECT_EQ(expected_bounded, std::string(bounded.begin(), bounded.end()));
  const std::vector<char> unbounded = serialize_metainfo_region(region_t::universe());
  // The hash end is seven zeros and 0x80, which is 2^63 in little-endian order. Both keys are
  // empty and the unbounded flag is 1, giving 8 + 8 + 1 + 1 + 1 = 19 bytes.
  const std::string expected_unbounded("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x80\0\x01\0", 19);
  EXPECT_EQ(expected_unbounded, std::string(unbounded.begin(), unbounded.end()));
}

TEST(StoreMetainfoTest, NewStoreReportsTheEmptyVersionEverywhere) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    const region_t part(5, 100, keys("b", "x"));
    // The stored pair covers everything, but a read cuts it down to the region asked for.
    EXPECT_EQ((std::vector<std::pair<region_t, std::string>>{{part, ""}}), pieces(s.read_metainfo(part)));
    cluster_version_t version;
    EXPECT_EQ((std::vector<std::pair<region_t, std::string>>{{region_t::universe(), ""}}),
              stored_pairs(s.store(), &version));
    EXPECT_EQ(cluster_version_t::v2_1, version);
  });
}

TEST(StoreMetainfoTest, UpdatesSplitAndJoinTheStoredPairs) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    const region_t middle(keys("a", "b"));
    s.write_metainfo(region_map_t<binary_blob_t>(middle, blob("v1")));
    cluster_version_t version;
    // One write in the middle cuts the single universal pair into three: the keys before "a", the
    // written range, and the keys from "b" on with no right end.
    const std::vector<std::pair<region_t, std::string>> expected = {
        {region_t(keys("", "a")), ""},
        {middle, "v1"},
        {region_t(key_range_t(key_range_t::closed, store_key_t("b"), key_range_t::none, store_key_t())), ""}};
    auto stored = stored_pairs(s.store(), &version);
    // Only the stored pairs are sorted, so their order in the superblock is left open, while the
    // pieces of the map below must already come in this order.
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(expected, stored);
    EXPECT_EQ(expected, pieces(s.read_metainfo(region_t::universe())));

    // Setting the same region back joins the three pieces into one.
    s.write_metainfo(region_map_t<binary_blob_t>(middle, binary_blob_t()));
    // Pieces join when neighbours hold equal values, so writing the empty blob back leaves one
    // pair, not three with the same value.
    EXPECT_EQ((std::vector<std::pair<region_t, std::string>>{{region_t::universe(), ""}}),
              stored_pairs(s.store(), &version));
  });
}

TEST(StoreMetainfoTest, HashAndKeyPiecesSurviveReopening) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    const region_t shard(0, uint64_t(1) << 60, keys("k", "q"));
    // The keys "k" to "m" lie in both ranges, but the hash ranges 0 to 2^60 and 2^61 to 2^62 are
    // disjoint, so this second write leaves the first piece whole.
    const region_t other(uint64_t(1) << 61, uint64_t(1) << 62, keys("a", "m"));
    std::vector<std::pair<region_t, std::string>> before;
    {
      store_env_t s(env);
      // Both writes ask for hard durability, since their result is compared after the store has
      // been closed and opened again.
      s.write_metainfo(region_map_t<binary_blob_t>(shard, blob("shard")), write_durability_t::hard);
      s.write_metainfo(region_map_t<binary_blob_t>(other, blob("other")), write_durability_t::hard);
      before = pieces(s.read_metainfo(region_t::universe()));
      // Only the written points changed; a region inside a piece reads back as itself.
      EXPECT_EQ((std::vector<std::pair<region_t, std::string>>{{shard, "shard"}}), pieces(s.read_metainfo(shard)));
    }
    store_options_t reopen;
    // With create off, the store from the scope above is opened instead of a new one being made.
    reopen.create = false;
    store_env_t s(env, reopen);
    // Comparing the whole map also checks the empty pieces around the two written regions.
    EXPECT_EQ(before, pieces(s.read_metainfo(region_t::universe())));
    EXPECT_EQ((std::vector<std::pair<region_t, std::string>>{{other, "other"}}), pieces(s.read_metainfo(other)));
  });
}

TEST(StoreMetainfoTest, OldFormatIsReadOnlyAfterMigration) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    {
      store_env_t s(env);
      s.write_metainfo(region_map_t<binary_blob_t>(region_t(keys("a", "c")), blob("old")));
      // Rewrite the stored pairs as the older format would have left them.
      write_token_t token;
      s.store()->take_write_token(&token);
      // The superblock and then the transaction are destroyed before s, so the rewrite is finished
      // by the time the store closes.
      std::unique_ptr<txn_t> txn;
      std::unique_ptr<real_superblock_t> superblock;
      s.store()->open_superblock_for_write(1, write_durability_t::hard, &token, &txn, &superblock, s.never());
      std::vector<std::pair<std::vector<char>, std::vector<char>>> kv;
      cluster_version_t version;
      read_superblock_metainfo(superblock.get(), &kv, &version);
      // The writer takes keys and values as parallel vectors, so entry i of one must belong to
      // entry i of the other.
      std::vector<std::vector<char>> ks, vs;
      for (auto &pair : kv) {
        ks.push_back(pair.first);
        vs.push_back(pair.second);
      }
      // The bytes of the pairs go back unchanged and only the version differs, which is enough to
      // make the store refuse them below.
      write_superblock_metainfo(superblock.get(), ks, vs, cluster_version_t::v2_0);
    }
    store_options_t reopen;
    reopen.create = false;
    store_env_t s(env, reopen);
    read_token_t rtoken;
    s.store()->take_read_token(&rtoken);
    // The version can be asked for while the metainfo is still old, which lets a caller find out
    // that a migration is due.
    EXPECT_EQ(cluster_version_t::v2_0, s.store()->metainfo_version(&rtoken, s.never()));
    EXPECT_DEATH(s.read_metainfo(region_t::universe()), "Old metainfo needs to be migrated before being used.");

    write_token_t token;
    s.store()->take_write_token(&token);
    // The callback receives each piece's old blob and returns its new one. The prefix marks what
    // passed through it: "old" becomes "new:old" and an empty blob becomes "new:".
    s.store()->migrate_metainfo(
        order_token_t(), &token, cluster_version_t::v2_0, cluster_version_t::v2_1,
        [](const region_t &, const binary_blob_t &b) { return blob("new:" + blob_text(b)); }, s.never());
    const auto migrated = pieces(s.read_metainfo(region_t::universe()));
    // The write to "a" up to "c" made three pieces, and migration keeps that split. The assertion
    // is fatal because the next lines index into the result.
    ASSERT_EQ(3u, migrated.size());
    EXPECT_EQ("new:", migrated[0].second);
    EXPECT_EQ((std::pair<region_t, std::string>(region_t(keys("a", "c")), "new:old")), migrated[1]);
    cluster_version_t version;
    // Only the version is of interest here, so the returned pairs are dropped.
    stored_pairs(s.store(), &version);
    EXPECT_EQ(cluster_version_t::v2_1, version);
  });
}

// A store of one hash slice (as every CPU shard's store is) keeps its metainfo over that slice only, and its
// migration stays within it.
TEST(StoreMetainfoTest, MigrationOfAHashSliceStore) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    // This is the fourth of eight equal hash slices, over all keys. Dividing before multiplying
    // keeps the product below HASH_REGION_HASH_SIZE, so it cannot overflow.
    const region_t slice(HASH_REGION_HASH_SIZE / 8 * 3, HASH_REGION_HASH_SIZE / 8 * 4, key_range_t::universe());
    store_options_t options;
    options.region = slice;
    {
      store_env_t s(env, options);
      s.write_metainfo(region_map_t<binary_blob_t>(slice, blob("old")));
      write_token_t token;
      s.store()->take_write_token(&token);
      std::unique_ptr<txn_t> txn;
      std::unique_ptr<real_superblock_t> superblock;
      s.store()->open_superblock_for_write(1, write_durability_t::hard, &token, &txn, &superblock, s.never());
      // The slice is the store's whole region, so a single pair with the old version replaces
      // everything stored.
      write_superblock_metainfo(superblock.get(), serialize_metainfo_region(slice), std::vector<char>{'o', 'l', 'd'},
                                cluster_version_t::v2_0);
    }
    // The options keep the slice as their region, so the store is reopened over the same part of
    // the hash space it was created with.
    options.create = false;
    store_env_t s(env, options);
    write_token_t token;
    s.store()->take_write_token(&token);
    s.store()->migrate_metainfo(
        order_token_t(), &token, cluster_version_t::v2_0, cluster_version_t::v2_1,
        [](const region_t &, const binary_blob_t &b) { return blob("new:" + blob_text(b)); }, s.never());
    // One piece with one prefix shows that the callback's result was stored once, for exactly the
    // slice.
    EXPECT_EQ((std::vector<std::pair<region_t, std::string>>{{slice, "new:old"}}), pieces(s.read_metainfo(slice)));
  });
}

}  // namespace store_metainfo_test
}  // namespace
