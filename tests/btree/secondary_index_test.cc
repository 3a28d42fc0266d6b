// Secondary indexes: the order of their keys, their serialized forms (the current one and the old one with a
// construction flag), and the secondary-index block over a real cache: a new block, changes to single entries,
// lists too long for the block, old magics read and migrated, and the ways a bad block stops the process.

#include "btree/secondary_index.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/string_stream.hpp"
#include "base/archive/versioned.hpp"
#include "btree/btree_test_fixture.hpp"
#include "btree/sindex_block.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/blob.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "buffer_cache/serialize_onto_blob.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace secondary_index_test {

using btree_test::with_cache;
using btree_test::with_cache_in;
using cache_test::cache_env_t;

// The bytes count up from the seed and wrap past 255, so make_id(0x10) is 10, 11, up to 1f. Two
// different seeds differ in the first byte already, so the tests can treat them as different ids.
uuid_u make_id(uint8_t seed) {
  uuid_u id;
  for (size_t i = 0; i < uuid_u::static_size; ++i) id.data()[i] = static_cast<uint8_t>(seed + i);
  return id;
}

// The id goes into the stored form as its 16 raw bytes, without a length before them.
std::string id_bytes(const uuid_u &id) { return std::string(reinterpret_cast<const char *>(id.data()), 16); }

// Copies the number as it lies in memory, so the expected bytes follow the byte order of the
// machine that runs the test.
std::string u64_bytes(uint64_t x) { return std::string(reinterpret_cast<const char *>(&x), 8); }

// A varint of a value below 16384.
std::string varint(size_t n) {
  // Below 128 the value is its own single byte; an empty string therefore gets the length byte 00.
  if (n < 128)
    return std::string(1, static_cast<char>(n));
  // The low seven bits come first, with the top bit set to say that another byte follows. 4040 is
  // 31 * 128 + 72 and gives c8 1f. From 16384 on, the second byte would need a continuation bit
  // too, which is why the range is limited.
  return std::string{static_cast<char>(0x80 | (n & 0x7f)), static_cast<char>(n >> 7)};
}

std::string with_length(const std::string &s) { return varint(s.size()) + s; }

// An empty left key (length 0), a flag of 1 for a right end without a bound, and an empty right
// key. The explicit length of 3 is needed because the literal starts with a zero byte, at which a
// plain C string would end.
const std::string UNIVERSE_BYTES("\x00\x01\x00", 3);

// One entry of a serialized list; middle is what the entry form puts between the definition and the id.
std::string entry_bytes(const std::string &name, bool key_deleted, uint64_t superblock, const std::string &definition,
                        const std::string &middle, const uuid_u &id) {
  // The flag written here belongs to the key. The value has a being_deleted flag of its own, which
  // callers pass as the last byte of middle, so the two can be set independently.
  return with_length(name) + std::string(1, key_deleted ? 1 : 0) + u64_bytes(superblock) + with_length(definition) +
         middle + id_bytes(id);
}

// Sets every field that the tests compare, including the id: a default-constructed index gets a
// fresh one, and two otherwise equal values would then differ.
secondary_index_t make_sindex(uint64_t superblock, const std::string &definition, const key_range_t &pending,
                              bool being_deleted, const uuid_u &id) {
  secondary_index_t s;
  s.superblock = superblock;
  s.definition.assign(definition.begin(), definition.end());
  s.pending_construction_range = pending;
  s.being_deleted = being_deleted;
  s.id = id;
  return s;
}

// Gives the bytes of the current form. Tests compare them with hand-built strings and with what a
// block stores after a write.
std::string serialized(const secondary_index_map_t &map) {
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, map);
  string_stream_t stream;
  EXPECT_EQ(0, send_write_message(&stream, &wm));
  return stream.str();
}

// Returns the result of the decoding alone. Bytes left in the stream after the last entry are not
// reported here; the block tests cover that case.
archive_result_t read_bytes(cluster_version_t version, const std::string &bytes, secondary_index_map_t *out) {
  string_read_stream_t stream(std::string(bytes), 0);
  return deserialize_for_version(version, &stream, out);
}

// The deletion flag is compared before the name, so even the deleted "\x80" comes before the live
// empty name. Names compare as unsigned bytes: with signed ones "\x80" would be negative and sort
// before "a".
TEST(SecondaryIndexKey, DeletedIndexesComeFirstThenNamesByUnsignedBytes) {
  using key_t = secondary_index_key_t;
  // Each key sorts strictly before the next.
  const key_t ordered[] = {{"", true},    {"b", true},  {"\x80", true},  {"", false},     {"a", false},
                           {"ab", false}, {"b", false}, {"\x7f", false}, {"\x80", false}, {"\xff", false}};
  // Goes through all 100 ordered pairs, so both directions of each comparison are checked, and
  // also that no key is less than itself.
  for (size_t i = 0; i < std::size(ordered); ++i) {
    for (size_t j = 0; j < std::size(ordered); ++j) {
      EXPECT_EQ(i < j, ordered[i] < ordered[j]) << i << " " << j;
      EXPECT_EQ(i == j, ordered[i] == ordered[j]) << i << " " << j;
    }
  }
}

TEST(SecondaryIndex, DefaultHasNoTreeEverythingPendingAndAFreshId) {
  const secondary_index_t a;
  const secondary_index_t b;
  EXPECT_EQ(NULL_BLOCK_ID, a.superblock);
  EXPECT_EQ(key_range_t::universe(), a.pending_construction_range);
  EXPECT_FALSE(a.being_deleted);
  EXPECT_TRUE(a.definition.empty());
  EXPECT_FALSE(a.id.is_unset());
  // Ids are generated for each object, so two defaults differ in this field even though the rest
  // of their contents is alike.
  EXPECT_NE(a.id, b.id);
}

TEST(SecondaryIndexSerialization, CurrentFormHasTheExactBytesAndReadsBack) {
  const uuid_u id = make_id(0x40);
  secondary_index_map_t map;
  map.emplace(secondary_index_key_t{"ab", false}, make_sindex(5, "\x01\x02", key_range_t::universe(), false, id));
  // The name is spelled as hex escapes because in "\x02ab" the letters would be taken as further
  // hex digits. The parts are the count 1, the key (4 bytes), the superblock (8), the definition
  // with its length (3), the range (3), being_deleted (1) and the id (16), 36 bytes in all.
  const std::string expected = "\x01" + std::string("\x02\x61\x62\x00", 4) + u64_bytes(5) + "\x02\x01\x02" +
                               UNIVERSE_BYTES + std::string(1, '\0') + id_bytes(id);
  EXPECT_EQ(expected, serialized(map));
  EXPECT_EQ(std::string(1, '\0'), serialized(secondary_index_map_t()));

  // A bounded pending range, an index being deleted next to a live one of the same name, in both current versions.
  map.emplace(
      secondary_index_key_t{"ab", true},
      make_sindex(9, "", key_range_t(key_range_t::closed, store_key_t("k"), key_range_t::open, store_key_t("q")), true,
                  make_id(1)));
  const std::string two = serialized(map);
  // The count 2, the name's length 2, "ab" and the flag 1: the entry being deleted is stored first
  // although it was added second, because the list is written in the map's key order.
  EXPECT_EQ(std::string("\x02\x02\x61\x62\x01", 5), two.substr(0, 5));
  for (cluster_version_t version : {cluster_version_t::v2_2, cluster_version_t::v2_3}) {
    secondary_index_map_t back;
    ASSERT_EQ(archive_result_t::SUCCESS, read_bytes(version, two, &back));
    EXPECT_EQ(map, back);
  }
}

// The old form has a single flag where the current one has a range. Flag 0 means construction is
// not finished, and since the old form does not say how far it got, the whole key space counts as
// pending; flag 1 gives the empty range.
TEST(SecondaryIndexSerialization, OldFormTurnsTheConstructionFlagIntoARange) {
  const uuid_u id = make_id(7);
  struct case_t {
    char flag;
    key_range_t pending;
  };
  for (const case_t &c : {case_t{0, key_range_t::universe()}, case_t{1, key_range_t()}}) {
    // The braces make a string of two characters, the construction flag and a being_deleted of 0.
    // With parentheses the flag would be taken as a repeat count.
    const std::string bytes = "\x01" + entry_bytes("ix", false, 12, "def", std::string{c.flag, '\0'}, id);
    for (cluster_version_t version : {cluster_version_t::v1_14, cluster_version_t::v1_15, cluster_version_t::v1_16,
                                      cluster_version_t::v2_0, cluster_version_t::v2_1}) {
      secondary_index_map_t back;
      ASSERT_EQ(archive_result_t::SUCCESS, read_bytes(version, bytes, &back)) << static_cast<int>(version);
      secondary_index_map_t expected;
      expected.emplace(secondary_index_key_t{"ix", false}, make_sindex(12, "def", c.pending, false, id));
      EXPECT_EQ(expected, back) << static_cast<int>(version);
    }
  }
}

TEST(SecondaryIndexSerialization, BadBytesGiveTheirResults) {
  const uuid_u id = make_id(3);
  const std::string good = "\x01" + entry_bytes("ix", false, 12, "def", UNIVERSE_BYTES + '\0', id);
  // Read as the current form, the two zero bytes become an empty left key and a bounded right end.
  // The id's first byte, 03, is then taken as the right key's length, 04 05 06 as that key, and 07
  // as being_deleted, which is out of range for a bool. The result thus depends on the seed 3.
  const std::string old_good = "\x01" + entry_bytes("ix", false, 12, "def", std::string(2, '\0'), id);
  struct case_t {
    const char *what;
    cluster_version_t version;
    std::string bytes;
    archive_result_t result;
  };
  // Input that ends too early gives SOCK_EOF, and a value that is complete but not allowed gives
  // RANGE_ERROR. The count 80 80 80 80 10 is 16 shifted left by 28 bits, exactly 2^32, one more
  // than 32 bits can hold. The 251-byte key has all its bytes present, so it is its length that is
  // refused.
  const case_t cases[] = {
      {"empty", cluster_version_t::v2_3, "", archive_result_t::SOCK_EOF},
      {"cut in the id", cluster_version_t::v2_3, good.substr(0, good.size() - 1), archive_result_t::SOCK_EOF},
      {"a second entry missing", cluster_version_t::v2_3, "\x02" + good.substr(1), archive_result_t::SOCK_EOF},
      {"key flag 2", cluster_version_t::v2_3, "\x01" + entry_bytes("ix", false, 1, "", "", id).substr(0, 3) + "\x02",
       archive_result_t::RANGE_ERROR},
      {"construction flag 2", cluster_version_t::v2_1,
       "\x01" + entry_bytes("ix", false, 12, "def", std::string("\x02\x00", 2), id), archive_result_t::RANGE_ERROR},
      {"old form read as current", cluster_version_t::v2_3, old_good, archive_result_t::RANGE_ERROR},
      {"count above 32 bits", cluster_version_t::v2_3, "\x80\x80\x80\x80\x10", archive_result_t::RANGE_ERROR},
      {"key of 251 bytes", cluster_version_t::v2_3,
       "\x01" + entry_bytes("ix", false, 12, "", std::string("\xfb", 1) + std::string(251, 'k'), id),
       archive_result_t::RANGE_ERROR},
  };
  for (const case_t &c : cases) {
    secondary_index_map_t back;
    EXPECT_EQ(c.result, read_bytes(c.version, c.bytes, &back)) << c.what;
  }
}

// What a secondary-index block holds: its magic, the bytes of its blob and the height of the blob's tree.
struct raw_block_t {
  std::string magic;
  std::string list;
  // 0 while the list fits inside the reference itself, 1 when the reference points to blob blocks.
  int levels;
};

// One secondary-index block on a cache.
class sindex_block_env_t {
 public:
  // Creates the block in a transaction that ends with the constructor. Afterwards only the block's
  // id is kept, so write() and read() can each take a lock of their own without waiting for this
  // one.
  explicit sindex_block_env_t(cache_t *cache) : cache_(cache), conn_(cache) {
    txn_t txn(&conn_, write_durability_t::soft, 1);
    buf_lock_t lock(buf_parent_t(&txn), alt_create);
    block_id_ = lock.block_id();
    initialize_sindex_block(&lock);
  }
  // The same block of a reopened store.
  sindex_block_env_t(cache_t *cache, block_id_t block_id) : cache_(cache), conn_(cache), block_id_(block_id) {}

  // The lock passed to fn lives only as long as the call. It is released before its transaction
  // ends, and both are gone when write() returns, so a later read() sees the change.
  void write(const std::function<void(buf_lock_t *)> &fn, write_durability_t durability = write_durability_t::soft) {
    txn_t txn(&conn_, durability, 4);
    buf_lock_t lock(buf_parent_t(&txn), block_id_, access_t::write);
    fn(&lock);
  }

  // fn gets the same lock type as in write(), so functions that may change the block can be run
  // here as well. Some tests use this to show that a call leaves the block alone.
  void read(const std::function<void(buf_lock_t *)> &fn) {
    txn_t txn(&conn_, read_access);
    buf_lock_t lock(buf_parent_t(&txn), block_id_, access_t::read);
    fn(&lock);
  }

  // Decodes the list through the code under test, whatever the block's magic; raw() shows the
  // stored bytes without decoding them.
  secondary_index_map_t list() {
    secondary_index_map_t map;
    read([&](buf_lock_t *lock) { read_secondary_indexes(lock, &map); });
    return map;
  }

  raw_block_t raw() {
    raw_block_t out;
    read([&](buf_lock_t *lock) {
      buf_reader_t reader(lock);
      uint32_t size;
      const auto *data = static_cast<const btree_sindex_block_t *>(reader.get_data_read(&size));
      EXPECT_EQ(cache_test::BLOCK_VALUE_SIZE, size);
      out.magic.assign(data->magic.bytes, 4);
      // The blob is read while the block's lock is still held, since the reference lies in the
      // block and may lead to other blocks.
      btree_test::blob_contents_t blob = btree_test::read_blob(lock, data->sindex_blob, SINDEX_BLOB_MAXREFLEN);
      out.levels = blob.levels;
      out.list = std::move(blob.bytes);
    });
    return out;
  }

  // Puts the magic and the list bytes into the block as an older release (or a damaged file) would have them.
  void write_raw(const std::string &magic, const std::string &list, uint32_t block_size = 0) {
    // The magic must have at least four bytes, as exactly four are copied. A block_size other than
    // 0 changes the block's size and sets only the magic, so the list argument is then ignored.
    write([&](buf_lock_t *lock) {
      buf_writer_t writer(lock);
      auto *data = static_cast<btree_sindex_block_t *>(block_size == 0 ? writer.get_data_write()
                                                                       : writer.get_data_write(block_size));
      memcpy(data->magic.bytes, magic.data(), 4);
      if (block_size != 0)
        return;
      // The blob works on the reference inside the block's own data, which is why the writer that
      // gave the pointer stays in scope until the list is stored.
      blob_t blob(cache_->max_block_size(), data->sindex_blob, SINDEX_BLOB_MAXREFLEN);
      write_message_t wm;
      wm.append(list.data(), list.size());
      serialize_onto_blob(buf_parent_t(lock), &blob, wm);
    });
  }

  block_id_t block_id() const { return block_id_; }

 private:
  cache_t *cache_;
  cache_connection_t conn_;
  block_id_t block_id_;
};

TEST(SindexBlock, ANewBlockHoldsTheEmptyListAsOneZeroByte) {
  with_cache([](cache_env_t *cache_env) {
    sindex_block_env_t env(cache_env->cache());
    EXPECT_TRUE(env.list().empty());
    env.read([](buf_lock_t *lock) {
      buf_reader_t reader(lock);
      const char *data = static_cast<const char *>(reader.get_data_read());
      // The magic, then a small blob reference: a 2-byte length of 1 and the byte 00; nothing else is set.
      EXPECT_EQ(std::string("sink\x01\x00\x00", 7), std::string(data, 7));
      // 4088 is the value of BLOCK_VALUE_SIZE written out, so the two have to change together.
      // 4081 zero bytes must follow the first seven.
      EXPECT_EQ(std::string(cache_test::BLOCK_VALUE_SIZE - 7, '\0'), std::string(data + 7, data + 4088));
    });
  });
}

TEST(SindexBlock, EntriesAreSetLookedUpAndDeletedByKeyAndById) {
  with_cache([](cache_env_t *cache_env) {
    sindex_block_env_t env(cache_env->cache());
    const uuid_u live_id = make_id(0x10);
    const uuid_u deleted_id = make_id(0x20);
    const secondary_index_key_t live_key{"ix", false};
    const secondary_index_key_t deleted_key{"ix", true};
    const secondary_index_t live = make_sindex(3, "L", key_range_t::universe(), false, live_id);
    const secondary_index_t deleted = make_sindex(4, "D", key_range_t(), true, deleted_id);

    // The second call works on the list that the first one has just stored, under the same lock.
    // If it started from an older list, one of the entries would be lost.
    env.write([&](buf_lock_t *lock) {
      set_secondary_index(lock, live_key, live);
      set_secondary_index(lock, deleted_key, deleted);
    });
    // Both exist; the one being deleted comes first, in the map and in the stored list.
    const secondary_index_map_t expected = {{deleted_key, deleted}, {live_key, live}};
    EXPECT_EQ(expected, env.list());
    const std::string stored = env.raw().list;
    // In the deleted entry the three zero bytes are the empty range, with a right end that is
    // bounded by an empty key, and the 01 is being_deleted. The live entry has the universe's 00
    // 01 00 and then a 0.
    EXPECT_EQ("\x02" + entry_bytes("ix", true, 4, "D", std::string("\x00\x00\x00\x01", 4), deleted_id) +
                  entry_bytes("ix", false, 3, "L", UNIVERSE_BYTES + '\0', live_id),
              stored);

    env.read([&](buf_lock_t *lock) {
      secondary_index_t found;
      EXPECT_TRUE(lookup_secondary_index(lock, live_key, &found));
      EXPECT_EQ(live, found);
      EXPECT_TRUE(lookup_secondary_index(lock, deleted_id, &found));
      EXPECT_EQ(deleted, found);
      EXPECT_FALSE(lookup_secondary_index(lock, secondary_index_key_t{"iy", false}, &found));
      EXPECT_FALSE(lookup_secondary_index(lock, make_id(0x30), &found));
      EXPECT_EQ(deleted, found);  // left alone when nothing is found
    });

    // Overwriting by key, and by an id that two entries share: both values change, the keys stay.
    const secondary_index_t renamed = make_sindex(5, "R", key_range_t::universe(), false, live_id);
    // Both entries get live_id, which nothing forbids: the list is unique by key and not by id.
    // Superblocks 6 and 7 tell the two apart.
    env.write([&](buf_lock_t *lock) {
      set_secondary_index(lock, live_key, make_sindex(6, "X", key_range_t(), false, live_id));
      set_secondary_index(lock, deleted_key, make_sindex(7, "Y", key_range_t(), true, live_id));
    });
    env.read([&](buf_lock_t *lock) {
      secondary_index_t found;
      // The first one in key order.
      EXPECT_TRUE(lookup_secondary_index(lock, live_id, &found));
      // 7 was stored under the deleted key, which sorts before the live one with its 6.
      EXPECT_EQ(7u, found.superblock);
    });
    env.write([&](buf_lock_t *lock) { set_secondary_index(lock, live_id, renamed); });
    // Setting by id replaces the value in both entries. The deleted key now holds a value whose
    // being_deleted is false, so the flag in the key is not derived from the one in the value.
    const secondary_index_map_t both_renamed = {{deleted_key, renamed}, {live_key, renamed}};
    EXPECT_EQ(both_renamed, env.list());

    bool removed = false;
    env.write([&](buf_lock_t *lock) { removed = delete_secondary_index(lock, deleted_key); });
    EXPECT_TRUE(removed);
    const secondary_index_map_t one_left = {{live_key, renamed}};
    EXPECT_EQ(one_left, env.list());
    env.write([&](buf_lock_t *lock) { removed = delete_secondary_index(lock, live_key); });
    EXPECT_TRUE(removed);
    // Deleting the last entry brings back the stored form of a new block, a count of 0.
    EXPECT_EQ(std::string(1, '\0'), env.raw().list);
  });
}

// Lookups on many blocks in turn, more than a thread keeps decoded, with lists that differ in one entry only, each
// find their own block's entry, and every change is seen at once.
TEST(SindexBlock, LookupsOfManyBlocksSeeEachBlocksOwnListAndItsChanges) {
  with_cache([](cache_env_t *cache_env) {
    const secondary_index_key_t key{"ix", false};
    std::vector<std::unique_ptr<sindex_block_env_t>> blocks;
    // Key, definition and id are the same in all twelve blocks and only the superblock differs, so
    // an answer taken from another block's list shows up as a wrong number.
    for (uint64_t i = 0; i < 12; ++i) {
      blocks.push_back(std::make_unique<sindex_block_env_t>(cache_env->cache()));
      blocks.back()->write([&](buf_lock_t *lock) {
        set_secondary_index(lock, key, make_sindex(i, "D", key_range_t::universe(), false, make_id(0x10)));
      });
    }
    const auto superblock_of = [&](size_t i) {
      secondary_index_t found;
      // When nothing is found, found keeps its default superblock, NULL_BLOCK_ID, so the caller's
      // comparison fails too.
      blocks[i]->read([&](buf_lock_t *lock) { EXPECT_TRUE(lookup_secondary_index(lock, make_id(0x10), &found)); });
      return found.superblock;
    };
    // The second round comes back to each block after lookups in the eleven others.
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(i, superblock_of(i)) << round;
    }
    // The new list has the same length as the old one and differs only in the superblock, 3 before
    // and 40 now, so a list decoded earlier must not be used again.
    blocks[3]->write([&](buf_lock_t *lock) {
      set_secondary_index(lock, key, make_sindex(40, "D", key_range_t::universe(), false, make_id(0x10)));
    });
    EXPECT_EQ(40u, superblock_of(3));
    blocks[3]->write([&](buf_lock_t *lock) { EXPECT_TRUE(delete_secondary_index(lock, key)); });
    blocks[3]->read([&](buf_lock_t *lock) {
      secondary_index_t found;
      EXPECT_FALSE(lookup_secondary_index(lock, key, &found));
    });
  });
}

// A list longer than the reference moves into blob blocks outside the block and comes back the same, also from disk.
TEST(SindexBlock, ListsLongerThanTheReferenceLiveInBlobBlocks) {
  // Declared outside both cache runs, because the second one opens the files that the first one
  // created.
  test_support::temp_dir_t dir;
  struct case_t {
    size_t definition_size;
    int entries;
    int levels;
  };
  // One entry of 32 bytes plus its definition and the definition's 2-byte length: 4074 bytes fit the reference.
  const case_t cases[] = {{4040, 1, 0}, {4041, 1, 1}, {3000, 40, 1}};
  std::vector<block_id_t> blocks;
  std::vector<secondary_index_map_t> lists;
  with_cache_in(dir.path(), true, [&](cache_env_t *cache_env) {
    for (const case_t &c : cases) {
      sindex_block_env_t env(cache_env->cache());
      secondary_index_map_t list;
      for (int i = 0; i < c.entries; ++i) {
        const std::string definition(c.definition_size, static_cast<char>('a' + i % 26));
        list.emplace(secondary_index_key_t{c.entries == 1 ? "a" : "ix" + std::to_string(i), false},
                     make_sindex(i, definition, key_range_t::universe(), false, make_id(i)));
      }
      // Asks for hard durability, unlike the default of write(), as these lists are read again by
      // another cache on the same directory.
      env.write([&](buf_lock_t *lock) { write_secondary_indexes(lock, list); }, write_durability_t::hard);
      const raw_block_t raw = env.raw();
      EXPECT_EQ(c.levels, raw.levels) << c.definition_size;
      EXPECT_EQ(serialized(list), raw.list);
      EXPECT_EQ(list, env.list());
      blocks.push_back(env.block_id());
      lists.push_back(list);
    }
  });
  with_cache_in(dir.path(), false, [&](cache_env_t *cache_env) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      // Takes the constructor with a block id, which adopts the stored block and creates nothing.
      sindex_block_env_t env(cache_env->cache(), blocks[i]);
      EXPECT_EQ(lists[i], env.list()) << i;
    }
  });
}

TEST(SindexBlock, OldMagicsAreReadInTheirVersionAndMigratedToTheCurrentOne) {
  with_cache([](cache_env_t *cache_env) {
    const uuid_u id = make_id(0x50);
    const key_range_t bounded(key_range_t::closed, store_key_t("m"), key_range_t::none, store_key_t());
    struct case_t {
      const char *magic;
      std::string middle;  // between the definition and the id
      key_range_t pending;
    };
    // The left key "m" with its length, then 01 for a right end without a bound and the empty
    // right key.
    const std::string bounded_bytes = std::string("\x01m\x01\x00", 4);
    // Up to "sini" the two bytes are the construction flag and being_deleted. "sinj" already has a
    // range, followed by being_deleted.
    const case_t cases[] = {
        {"sine", std::string("\x00\x00", 2), key_range_t::universe()},
        {"sinf", std::string("\x01\x00", 2), key_range_t()},
        {"sing", std::string("\x00\x00", 2), key_range_t::universe()},
        {"sinh", std::string("\x01\x00", 2), key_range_t()},
        {"sini", std::string("\x00\x00", 2), key_range_t::universe()},
        {"sini", std::string("\x01\x00", 2), key_range_t()},
        {"sinj", bounded_bytes + '\0', bounded},
    };
    for (const case_t &c : cases) {
      sindex_block_env_t env(cache_env->cache());
      env.write_raw(c.magic, "\x01" + entry_bytes("geo", false, 42, "def", c.middle, id));
      const secondary_index_map_t expected = {
          {secondary_index_key_t{"geo", false}, make_sindex(42, "def", c.pending, false, id)}};
      EXPECT_EQ(expected, env.list()) << c.magic;
      // Reading an old block decodes it by its magic and leaves the stored magic as it was; only
      // the migration below changes it.
      EXPECT_EQ(c.magic, env.raw().magic);

      env.write([](buf_lock_t *lock) { migrate_sindex_block(lock); });
      const raw_block_t migrated = env.raw();
      EXPECT_EQ("sink", migrated.magic) << c.magic;
      // For the two-flag forms the stored list grows from 36 to 38 bytes, as the four bytes of
      // range and flag replace two. For "sinj" the list bytes stay the same and only the magic
      // changes.
      EXPECT_EQ(serialized(expected), migrated.list) << c.magic;
      EXPECT_EQ(expected, env.list()) << c.magic;
    }
  });
}

// Only changes write the block. The lock is a read lock wherever the block must be left alone, so that any write
// would stop the process; a write turns an old magic into the current one.
TEST(SindexBlock, OnlyChangesWriteAndAnyWriteLeavesTheCurrentMagic) {
  with_cache([](cache_env_t *cache_env) {
    const uuid_u id = make_id(0x60);
    const std::string old_list = "\x01" + entry_bytes("ix", false, 8, "", std::string(2, '\0'), id);
    const secondary_index_map_t expected = {
        {secondary_index_key_t{"ix", false}, make_sindex(8, "", key_range_t::universe(), false, id)}};

    sindex_block_env_t current(cache_env->cache());
    current.write([&](buf_lock_t *lock) { write_secondary_indexes(lock, expected); });
    // Starts as true, so that the false expected below has to come from the call.
    bool removed = true;
    current.read([&](buf_lock_t *lock) {
      migrate_sindex_block(lock);
      // The key differs from the stored one only in its deletion flag, which is enough for it not
      // to match.
      removed = delete_secondary_index(lock, secondary_index_key_t{"ix", true});
    });
    EXPECT_FALSE(removed);
    EXPECT_EQ(expected, current.list());

    sindex_block_env_t old(cache_env->cache());
    old.write_raw("sinh", old_list);
    // A deletion that finds nothing does not migrate the block on the way either; the old magic
    // and the old bytes are compared right after.
    old.read([&](buf_lock_t *lock) { removed = delete_secondary_index(lock, secondary_index_key_t{"iy", false}); });
    EXPECT_FALSE(removed);
    EXPECT_EQ("sinh", old.raw().magic);
    EXPECT_EQ(old_list, old.raw().list);

    // Setting by an id no entry has still writes the unchanged list.
    const uuid_u other = make_id(0x70);
    // No entry is added for the unknown id, since an id alone gives no key to store it under. The
    // write still turns the two flag bytes into a range and sets the current magic.
    old.write(
        [&](buf_lock_t *lock) { set_secondary_index(lock, other, make_sindex(1, "", key_range_t(), false, other)); });
    EXPECT_EQ("sink", old.raw().magic);
    EXPECT_EQ(serialized(expected), old.raw().list);
  });
}

TEST(SindexBlock, BadBlocksStopTheProcess) {
  const uuid_u id = make_id(0x11);
  const std::string good = "\x01" + entry_bytes("ix", false, 8, "", UNIVERSE_BYTES + '\0', id);
  struct case_t {
    const char *what;
    std::function<void(sindex_block_env_t *)> damage;
    // Runs under a write lock in a transaction of its own, after damage has finished, so the cases
    // can also call functions that change the block.
    std::function<void(buf_lock_t *)> use;
    bool exits;  // with status 1, else a crash
    const char *expected;
  };
  const auto read_list = [](buf_lock_t *lock) {
    secondary_index_map_t map;
    read_secondary_indexes(lock, &map);
  };
  // The full list has 34 bytes and the id starts after 18, so a cut at 20 leaves two bytes of it.
  // In the bool case the bytes are the count, a name of length 1, "x" and a flag of 7. The short
  // block has 100 bytes and fails on its size. The changed id stops the process even in a new
  // block, where no entry has the id searched for.
  const case_t cases[] = {
      {"1.13", [](sindex_block_env_t *env) { env->write_raw("sind", std::string(1, '\0')); }, read_list, true,
       "Found a secondary index from unsupported Quillmoor version 1.13.  You can migrate this secondary index "
       "using Quillmoor 2.0."},
      {"unknown magic", [](sindex_block_env_t *env) { env->write_raw("sinl", std::string(1, '\0')); }, read_list, false,
       "Unexpected magic in btree_sindex_block_t."},
      {"cut short", [&](sindex_block_env_t *env) { env->write_raw("sink", good.substr(0, 20)); }, read_list, false,
       "Deserialization of T (from a buffer group) failed with error archive_result_t::SOCK_EOF."},
      {"bool above 1", [](sindex_block_env_t *env) { env->write_raw("sink", std::string("\x01\x01x\x07", 4)); },
       read_list, false, "Deserialization of T (from a buffer group) failed with error archive_result_t::RANGE_ERROR."},
      {"bytes left over", [&](sindex_block_env_t *env) { env->write_raw("sink", good + '\0'); },
       [](buf_lock_t *lock) { migrate_sindex_block(lock); }, false,
       "Guarantee failed: [stream.entire_stream_consumed()] Corrupted value in storage (deserialization terminated "
       "early)."},
      {"short block", [](sindex_block_env_t *env) { env->write_raw("sink", "", 100); },
       [](buf_lock_t *lock) {
         secondary_index_t found;
         lookup_secondary_index(lock, make_id(1), &found);
       },
       false, "Guarantee failed: [block_size == lock_->cache()->max_block_size().value()]"},
      {"id changed", [](sindex_block_env_t *) {},
       [](buf_lock_t *lock) {
         set_secondary_index(lock, make_id(1), make_sindex(1, "", key_range_t(), false, make_id(2)));
       },
       false, "Guarantee failed: [sindex.id == id] This shouldn't change the id."},
  };
  for (const case_t &c : cases) {
    test_support::temp_dir_t dir;
    // The expected outcome is the end of the process, so each case runs in a child, with a
    // directory and a cache of its own, and the test looks at its exit status and error output.
    const test_support::child_result_t res = test_support::run_in_child([&c, &dir] {
      with_cache_in(dir.path(), true, [&c](cache_env_t *cache_env) {
        sindex_block_env_t env(cache_env->cache());
        c.damage(&env);
        env.write(c.use);
      });
    });
    if (c.exits) {
      EXPECT_TRUE(res.exited && res.exit_code == 1) << c.what << "\n" << res.err;
    } else {
      EXPECT_TRUE(res.crashed()) << c.what << "\n" << res.err;
    }
    // Searches for the message within the error output, which may contain other text around it.
    EXPECT_NE(std::string::npos, res.err.find(c.expected)) << c.what << "\n" << res.err;
  }
}

}  // namespace secondary_index_test
}  // namespace
