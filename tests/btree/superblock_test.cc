// Superblocks over a real cache: a new table superblock and a new secondary-index superblock as stored, the metainfo
// entries (exact bytes, versions, entries cut short, metainfo too long for the superblock), snapshotted reads while
// a writer changes the tree, writers ordered by a queue, the ways a bad superblock stops the process, and the tree
// statistics as their collection shows them.

#include "btree/superblock.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree_test_fixture.hpp"
#include "btree/sindex_block.hpp"
#include "btree/stats.hpp"
#include "btree/superblock_metainfo.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/blob.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "buffer_cache/serialize_onto_blob.hpp"
#include "core/concurrency/new_semaphore.hpp"
#include "core/concurrency/pmap.hpp"
#include "datum/datum.hpp"
#include "perfmon/core.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/threading.hpp"
#include "support/expect_stop.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace superblock_test {

using btree_test::with_cache;
using btree_test::with_cache_in;
using cache_test::cache_env_t;

using kv_list_t = std::vector<std::pair<std::vector<char>, std::vector<char>>>;

std::vector<char> bytes(const std::string &s) { return std::vector<char>(s.begin(), s.end()); }

// Four bytes in the machine's own byte order. The exact-bytes check in
// PairsHaveTheirExactBytesAndVersionsTheirMagics spells the lengths out low byte first, so the two
// agree on a little-endian machine.
std::string u32_bytes(uint32_t x) { return std::string(reinterpret_cast<const char *>(&x), 4); }

// Builds the expected stored form independently of the code under test: key length, key, value
// length, value, without padding. The overhead is 8 bytes an entry, so ("a", "1") takes 4 + 1 + 4
// + 1 = 10 bytes and an empty pair takes 8.
std::string metainfo_entry(const std::string &key, const std::string &value) {
  return u32_bytes(key.size()) + key + u32_bytes(value.size()) + value;
}

// The superblock's fields, its metainfo blob's bytes and the height of the blob's tree.
struct raw_superblock_t {
  std::string magic;
  block_id_t root_block;
  block_id_t stat_block;
  block_id_t sindex_block;
  std::string metainfo;
  // 0 when the metainfo lies inside the superblock's own reference, 1 or more when it lies in
  // separate blob blocks.
  int levels;
};

// Reads the block's bytes directly, so that tests can compare them with what the superblock's
// getters and the metainfo reader report. The size check is an EXPECT because gtest's ASSERT
// macros return without a value and cannot stand in a function that returns one.
raw_superblock_t read_raw(lock_superblock_t *sb) {
  buf_lock_t *lock = sb->get();
  buf_reader_t reader(lock);
  uint32_t size;
  const auto *data = static_cast<const quql_btree_superblock_t *>(reader.get_data_read(&size));
  EXPECT_EQ(static_cast<uint32_t>(QUQL_BTREE_SUPERBLOCK_SIZE), size);
  raw_superblock_t out;
  // The magic is four characters with no terminating zero, so the length has to be given.
  out.magic.assign(data->magic.bytes, 4);
  out.root_block = data->root_block;
  out.stat_block = data->stat_block;
  out.sindex_block = data->sindex_block;
  btree_test::blob_contents_t blob = btree_test::read_blob(lock, data->metainfo_blob, METAINFO_BLOB_MAXREFLEN);
  out.levels = blob.levels;
  out.metainfo = std::move(blob.bytes);
  return out;
}

// Puts a magic and metainfo bytes into a superblock as another release (or a damaged file) would have them.
void write_raw(lock_superblock_t *sb, const std::string &magic, const std::string &metainfo) {
  // Goes around write_superblock_metainfo and its version check, which is how tests store an
  // unknown magic or a truncated entry list. The new bytes replace the earlier metainfo, and the
  // ids of the root, stat and secondary index blocks stay. The magic must have at least 4
  // characters because the copy takes exactly 4.
  buf_lock_t *lock = sb->get();
  buf_writer_t writer(lock);
  // The writer has to live until the blob is written: the blob's reference lies inside the bytes
  // this call returned.
  auto *data = static_cast<quql_btree_superblock_t *>(writer.get_data_write(QUQL_BTREE_SUPERBLOCK_SIZE));
  memcpy(data->magic.bytes, magic.data(), 4);
  blob_t blob(lock->cache()->max_block_size(), data->metainfo_blob, METAINFO_BLOB_MAXREFLEN);
  write_message_t wm;
  wm.append(metainfo.data(), metainfo.size());
  serialize_onto_blob(buf_parent_t(lock), &blob, wm);
}

// Passing no version_out means that the caller cares only about the pairs; the version is still
// read, since the reader derives it from the magic.
kv_list_t read_metainfo(real_superblock_t *sb, cluster_version_t *version_out = nullptr) {
  kv_list_t pairs;
  cluster_version_t version;
  read_superblock_metainfo(sb, &pairs, &version);
  if (version_out != nullptr)
    *version_out = version;
  return pairs;
}

// A table's primary tree on a cache, its superblock at SUPERBLOCK_ID.
class table_env_t {
 public:
  explicit table_env_t(cache_t *cache) : conn_(cache) {}

  void create(const std::string &key, const std::string &value,
              write_durability_t durability = write_durability_t::soft) {
    // Three changed blocks are announced: the superblock, its stat block and its secondary index
    // block.
    txn_t txn(&conn_, durability, 3);
    // Declared after the transaction, so it is destroyed first: the lock must be gone before its
    // transaction commits at the end of the function.
    real_superblock_t sb(buf_lock_t(&txn, SUPERBLOCK_ID, alt_create));
    create_table_superblock(&sb, bytes(key), bytes(value));
  }

  // Runs fn with the superblock locked for writing and commits on return, so a following read()
  // sees the change. The pointer given to fn is dead afterwards. No semaphore is passed, so these
  // writers line up only at the block itself.
  void write(const std::function<void(real_superblock_t *)> &fn,
             write_durability_t durability = write_durability_t::soft) {
    // The order of the two declarations matters here and in read(): locals are destroyed in
    // reverse, which releases the superblock before its transaction ends.
    std::unique_ptr<txn_t> txn;
    std::unique_ptr<real_superblock_t> sb;
    acquire_superblock_for_writing(&conn_, nullptr, 4, durability, &sb, &txn);
    fn(sb.get());
  }

  // A plain, not snapshotted, read: it waits for writers ahead of it, and while fn runs it holds
  // back writers that come later.
  void read(const std::function<void(real_superblock_t *)> &fn) {
    std::unique_ptr<txn_t> txn;
    std::unique_ptr<real_superblock_t> sb;
    acquire_superblock_for_reading(&conn_, false, &sb, &txn);
    fn(sb.get());
  }

  cache_connection_t *conn() { return &conn_; }

 private:
  cache_connection_t conn_;
};

// What a new table superblock must hold, checked through its own interface and through the blocks it names.
void expect_new_table_superblock(real_superblock_t *sb, const std::string &key, const std::string &value) {
  // Compares the raw fields with the getters first and only then follows the two block ids. The
  // ASSERTs below guard those steps, since a null id cannot be locked; a failing one leaves this
  // function only, and the calling test goes on.
  const raw_superblock_t raw = read_raw(sb);
  EXPECT_EQ("supf", raw.magic);
  EXPECT_EQ(NULL_BLOCK_ID, raw.root_block);
  EXPECT_EQ(NULL_BLOCK_ID, sb->get_root_block_id());
  EXPECT_EQ(raw.stat_block, sb->get_stat_block_id());
  EXPECT_EQ(raw.sindex_block, sb->get_sindex_block_id());
  EXPECT_EQ(metainfo_entry(key, value), raw.metainfo);
  cluster_version_t version;
  EXPECT_EQ(kv_list_t({{bytes(key), bytes(value)}}), read_metainfo(sb, &version));
  EXPECT_EQ(cluster_version_t::v2_1, version);

  ASSERT_NE(NULL_BLOCK_ID, raw.stat_block);
  buf_lock_t stat(sb->expose_buf(), raw.stat_block, access_t::read);
  {
    buf_reader_t reader(&stat);
    uint32_t size;
    const auto *statblock = static_cast<const btree_statblock_t *>(reader.get_data_read(&size));
    EXPECT_EQ(static_cast<uint32_t>(BTREE_STATBLOCK_SIZE), size);
    EXPECT_EQ(0, statblock->population);
  }
  ASSERT_NE(NULL_BLOCK_ID, raw.sindex_block);
  EXPECT_NE(raw.stat_block, raw.sindex_block);
  buf_lock_t sindex_block(sb->expose_buf(), raw.sindex_block, access_t::read);
  secondary_index_map_t sindexes;
  // The map starts with an entry that is not in the block, so the test also shows that reading
  // replaces the map's contents instead of adding to them.
  sindexes.emplace(secondary_index_key_t{"left over", false}, secondary_index_t());
  read_secondary_indexes(&sindex_block, &sindexes);
  EXPECT_TRUE(sindexes.empty());
}

TEST(Superblock, ANewTableSuperblockHasItsBlocksAndOnePairAlsoAfterReopening) {
  test_support::temp_dir_t dir;
  const std::string key = "meta";
  // The explicit length keeps the leading zero byte: 2 escaped bytes plus the 7 letters make 9.
  // Built from the literal alone, the string would end at that zero and be empty.
  const std::string value("\x00\x01version", 9);
  with_cache_in(dir.path(), true, [&](cache_env_t *cache_env) {
    table_env_t env(cache_env->cache());
    // A hard commit returns only once it is durable, so the second cache, opened on the same
    // directory, must find the superblock in the files.
    env.create(key, value, write_durability_t::hard);
    env.read([&](real_superblock_t *sb) { expect_new_table_superblock(sb, key, value); });
  });
  with_cache_in(dir.path(), false, [&](cache_env_t *cache_env) {
    table_env_t env(cache_env->cache());
    env.read([&](real_superblock_t *sb) { expect_new_table_superblock(sb, key, value); });
  });
}

TEST(Superblock, ANewSecondaryIndexSuperblockNamesNoBlocksAndHasNoMetainfo) {
  with_cache([](cache_env_t *cache_env) {
    cache_connection_t conn(cache_env->cache());
    block_id_t block_id;
    {
      txn_t txn(&conn, write_durability_t::soft, 1);
      sindex_superblock_t sb(buf_lock_t(buf_parent_t(&txn), alt_create));
      // The cache chooses the id of a new block, so it has to be noted here; unlike a table's
      // superblock, this one has no fixed place to find it at.
      block_id = sb.get()->block_id();
      create_sindex_superblock(&sb);
    }
    txn_t txn(&conn, read_access);
    sindex_superblock_t sb(buf_lock_t(buf_parent_t(&txn), block_id, access_t::read));
    EXPECT_EQ(NULL_BLOCK_ID, sb.get_root_block_id());
    EXPECT_EQ(NULL_BLOCK_ID, sb.get_stat_block_id());
    EXPECT_EQ(NULL_BLOCK_ID, sb.get_sindex_block_id());
    {
      buf_reader_t reader(sb.get());
      uint32_t size;
      const char *data = static_cast<const char *>(reader.get_data_read(&size));
      ASSERT_EQ(static_cast<uint32_t>(QUQL_BTREE_SUPERBLOCK_SIZE), size);
      // The whole block is 504 bytes: the 4-byte magic, three 8-byte block ids with every bit set
      // (NULL_BLOCK_ID), and the 476-byte metainfo reference, all zeros for an empty blob.
      EXPECT_EQ("supf" + std::string(24, '\xff') + std::string(476, '\0'), std::string(data, size));
    }
    // The same block read as a table superblock: an empty metainfo.
    sb.release();
    real_superblock_t as_table(buf_lock_t(buf_parent_t(&txn), block_id, access_t::read));
    EXPECT_TRUE(read_metainfo(&as_table).empty());
  });
}

TEST(SuperblockMetainfo, PairsHaveTheirExactBytesAndVersionsTheirMagics) {
  with_cache([](cache_env_t *cache_env) {
    table_env_t env(cache_env->cache());
    env.create("k", "v");
    const kv_list_t two = {{bytes("a"), bytes("1")}, {bytes("b"), {}}};
    env.write([&](real_superblock_t *sb) {
      // Two pairs take the place of the one pair written at creation: a write sets the complete
      // list and does not merge into the old one.
      write_superblock_metainfo(sb, {two[0].first, two[1].first}, {two[0].second, two[1].second},
                                cluster_version_t::v2_1);
    });
    env.read([&](real_superblock_t *sb) {
      // The first entry takes 10 bytes and the second, with its empty value, 9, which makes 19.
      // The letters are written as escapes because a hex escape swallows every hex digit after it:
      // "\x00a" would be one character, not two.
      EXPECT_EQ(std::string("\x01\x00\x00\x00\x61\x01\x00\x00\x00\x31\x01\x00\x00\x00\x62\x00\x00\x00\x00", 19),
                read_raw(sb).metainfo);
      EXPECT_EQ(two, read_metainfo(sb));
    });

    struct case_t {
      cluster_version_t version;
      const char *magic;
    };
    // Down to version 5 and back: writing version 6 is what turns "supe" into "supf".
    for (const case_t &c : {case_t{cluster_version_t::v2_0, "supe"}, case_t{cluster_version_t::v2_1, "supf"},
                            case_t{cluster_version_t::v2_0, "supe"}}) {
      env.write([&](real_superblock_t *sb) { write_superblock_metainfo(sb, bytes("one"), bytes("pair"), c.version); });
      env.read([&](real_superblock_t *sb) {
        const raw_superblock_t raw = read_raw(sb);
        EXPECT_EQ(c.magic, raw.magic);
        // The other fields stay.
        EXPECT_NE(NULL_BLOCK_ID, raw.stat_block);
        EXPECT_NE(NULL_BLOCK_ID, raw.sindex_block);
        cluster_version_t version;
        EXPECT_EQ(kv_list_t({{bytes("one"), bytes("pair")}}), read_metainfo(sb, &version));
        EXPECT_EQ(c.version, version);
      });
    }
    env.write([](real_superblock_t *sb) {
      // The spelled-out types pick the overload that takes lists of keys and values; a bare {}
      // could also mean one empty key or value.
      write_superblock_metainfo(sb, std::vector<std::vector<char>>(), std::vector<std::vector<char>>(),
                                cluster_version_t::v2_1);
    });
    env.read([](real_superblock_t *sb) {
      EXPECT_EQ("", read_raw(sb).metainfo);
      EXPECT_TRUE(read_metainfo(sb).empty());
    });
  });
}

// Every prefix of three entries, and entries whose lengths run past the end: only the complete entries come back.
TEST(SuperblockMetainfo, AnEntryCutShortAtTheEndIsLeftOut) {
  with_cache([](cache_env_t *cache_env) {
    table_env_t env(cache_env->cache());
    env.create("k", "v");
    // These entries take 16, 8 and 11 bytes, so they end at offsets 16, 24 and 35. The empty pair
    // in the middle shows that an entry made only of zero lengths still counts as an entry.
    const std::vector<std::pair<std::string, std::string>> entries = {{"key", "value"}, {"", ""}, {"kk", "v"}};
    std::string all;
    std::vector<size_t> ends;
    for (const auto &e : entries) {
      all += metainfo_entry(e.first, e.second);
      ends.push_back(all.size());
    }
    for (size_t cut = 0; cut <= all.size(); ++cut) {
      env.write([&](real_superblock_t *sb) { write_raw(sb, "supf", all.substr(0, cut)); });
      // Counts the entries that end at or before the cut. With a cut of 24, upper_bound skips the
      // ends 16 and 24 and gives 2; with 23 it skips only 16 and gives 1, although the second
      // entry lacks just one byte.
      const size_t complete = std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin();
      kv_list_t expected;
      for (size_t i = 0; i < complete; ++i) expected.emplace_back(bytes(entries[i].first), bytes(entries[i].second));
      env.read([&](real_superblock_t *sb) { EXPECT_EQ(expected, read_metainfo(sb)) << cut; });
    }
    const kv_list_t first = {{bytes("key"), bytes("value")}};
    // Each tail claims more bytes than follow it: a key length with only 3 bytes behind it, a
    // value length after a complete key, and a key length with nothing behind it. The lengths sit
    // at the edges of 32-bit arithmetic: 0xfffffffc + 4 wraps to 0, so a bounds check on a 32-bit
    // sum would wrongly accept it.
    for (const std::string &tail :
         {u32_bytes(0xffffffff) + "abc", u32_bytes(1) + "k" + u32_bytes(0xfffffffc), u32_bytes(0x7fffffff)}) {
      // The older magic is used here, so both readable formats are shown to drop a broken tail in
      // the same way.
      env.write([&](real_superblock_t *sb) { write_raw(sb, "supe", metainfo_entry("key", "value") + tail); });
      env.read([&](real_superblock_t *sb) { EXPECT_EQ(first, read_metainfo(sb)); });
    }
  });
}

TEST(SuperblockMetainfo, MetainfoLongerThanTheReferenceMovesToBlobBlocksAndBack) {
  with_cache([](cache_env_t *cache_env) {
    table_env_t env(cache_env->cache());
    env.create("k", "v");
    struct case_t {
      size_t value_size;
      int levels;
    };
    // The 476-byte reference has a 2-byte length: 474 bytes stay in it, that is a value of 465 after a 1-byte key.
    for (const case_t &c : {case_t{465, 0}, case_t{466, 1}, case_t{20000, 1}, case_t{10, 0}}) {
      std::string value(c.value_size, '\0');
      // The pattern repeats only after 256 bytes, because 7 is odd, so bytes that come back
      // shifted by anything but a multiple of 256 make the comparison fail.
      for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 7);
      const kv_list_t pairs = {{bytes("k"), bytes(value)}, {bytes("second"), bytes("pair")}};
      env.write([&](real_superblock_t *sb) {
        write_superblock_metainfo(sb, bytes("k"), bytes(value), cluster_version_t::v2_1);
      });
      env.read([&](real_superblock_t *sb) {
        // The height is checked while only the first pair is stored. The second pair adds 4 + 6 +
        // 4 + 4 = 18 bytes, so the value of 465 grows from 474 to 492 bytes and leaves the
        // reference only with the next write. The last case, 19 bytes in all, has to come back
        // from blob blocks into the reference.
        EXPECT_EQ(c.levels, read_raw(sb).levels) << c.value_size;
        EXPECT_EQ(kv_list_t({pairs[0]}), read_metainfo(sb)) << c.value_size;
      });
      env.write([&](real_superblock_t *sb) {
        write_superblock_metainfo(sb, {pairs[0].first, pairs[1].first}, {pairs[0].second, pairs[1].second},
                                  cluster_version_t::v2_1);
      });
      env.read([&](real_superblock_t *sb) { EXPECT_EQ(pairs, read_metainfo(sb)) << c.value_size; });
    }
  });
}

// Gives the tree a root: a block below the superblock holding the text.
block_id_t make_root(real_superblock_t *sb, const std::string &text) {
  // The superblock must be held for writing. The text must fit in BLOCK_VALUE_SIZE bytes, which
  // nothing here checks. A root the tree already had is not deleted, only no longer pointed to, so
  // its id stays in use and the new root gets a different one.
  buf_lock_t root(sb->expose_buf(), alt_create);
  buf_writer_t writer(&root);
  char *data = static_cast<char *>(writer.get_data_write());
  memset(data, 0, cache_test::BLOCK_VALUE_SIZE);
  memcpy(data, text.data(), text.size());
  sb->set_root_block_id(root.block_id());
  return root.block_id();
}

std::string read_root(real_superblock_t *sb, size_t length) {
  buf_lock_t root(sb->expose_buf(), sb->get_root_block_id(), access_t::read);
  buf_reader_t reader(&root);
  // Reading without asking for the size requires a full-size block, which is what make_root
  // creates.
  return std::string(static_cast<const char *>(reader.get_data_read()), length);
}

TEST(Superblock, ASnapshottedReadSeesTheTreeAsItWasWhileAWriterChangesIt) {
  with_cache([](cache_env_t *cache_env) {
    table_env_t env(cache_env->cache());
    env.create("k", "old");
    block_id_t old_root;
    env.write([&](real_superblock_t *sb) { old_root = make_root(sb, "root v1"); });

    for (const bool snapshotted : {true, false}) {
      std::unique_ptr<txn_t> read_txn;
      std::unique_ptr<real_superblock_t> read_sb;
      acquire_superblock_for_reading(env.conn(), snapshotted, &read_sb, &read_txn);
      // Acquiring only puts the lock in the block's queue. Waiting here makes sure that the reader
      // has the superblock before the writer arrives.
      read_sb->get()->read_acq_signal()->wait_lazily_unordered();

      cache_connection_t writer_conn(cache_env->cache());
      std::unique_ptr<txn_t> write_txn;
      std::unique_ptr<real_superblock_t> write_sb;
      // Returns once the writer stands in the superblock's queue, which may be before it has write
      // access; the plain reader's round checks exactly that.
      acquire_superblock_for_writing(&writer_conn, nullptr, 4, write_durability_t::soft, &write_sb, &write_txn);
      if (!snapshotted) {
        // A plain reader keeps the writer out until it lets go.
        coro_t::yield();
        EXPECT_FALSE(write_sb->get()->write_acq_signal()->is_pulsed());
        // The lock goes before its transaction. If the plain reader stayed, the writes below would
        // wait for it in this same coroutine and the test would never end.
        read_sb.reset();
        read_txn.reset();
      }
      {
        // The old root is rewritten, then replaced; the metainfo changes.
        buf_lock_t root(write_sb->expose_buf(), old_root, access_t::write);
        buf_writer_t writer(&root);
        memcpy(writer.get_data_write(), "root v2", 7);
      }
      make_root(write_sb.get(), "root v3");
      write_superblock_metainfo(write_sb.get(), bytes("k"), bytes("new"), cluster_version_t::v2_1);
      write_sb.reset();
      write_txn.reset();

      if (snapshotted) {
        EXPECT_EQ(old_root, read_sb->get_root_block_id());
        // The writer has committed by now, yet the snapshot must still give the old root id, the
        // old bytes of that block and the old metainfo.
        EXPECT_EQ("root v1", read_root(read_sb.get(), 7));
        EXPECT_EQ(kv_list_t({{bytes("k"), bytes("old")}}), read_metainfo(read_sb.get()));
        read_sb.reset();
        read_txn.reset();
      }
      env.read([&](real_superblock_t *sb) {
        EXPECT_NE(old_root, sb->get_root_block_id());
        EXPECT_EQ("root v3", read_root(sb, 7));
        EXPECT_EQ(kv_list_t({{bytes("k"), bytes("new")}}), read_metainfo(sb));
      });
      // The next round starts from the old state again.
      env.write([&](real_superblock_t *sb) {
        old_root = make_root(sb, "root v1");
        write_superblock_metainfo(sb, bytes("k"), bytes("old"), cluster_version_t::v2_1);
      });
    }
  });
}

TEST(Superblock, ABackfillReadIsSnapshottedAndChargedToItsAccount) {
  with_cache([](cache_env_t *cache_env) {
    table_env_t env(cache_env->cache());
    env.create("k", "old");
    std::unique_ptr<alt::cache_account_t> account = cache_env->cache()->create_cache_account(10);
    std::unique_ptr<txn_t> read_txn;
    std::unique_ptr<real_superblock_t> read_sb;
    acquire_superblock_for_backfill(env.conn(), account.get(), &read_sb, &read_txn);
    EXPECT_EQ(account.get(), read_txn->account());
    EXPECT_EQ(access_t::read, read_txn->access());
    read_sb->get()->read_acq_signal()->wait_lazily_unordered();
    // This write commits while the backfill's superblock is still held. It runs in the same
    // coroutine, so it would wait forever if the read were not snapshotted.
    env.write([](real_superblock_t *sb) {
      write_superblock_metainfo(sb, bytes("k"), bytes("new"), cluster_version_t::v2_1);
    });
    EXPECT_EQ(kv_list_t({{bytes("k"), bytes("old")}}), read_metainfo(read_sb.get()));
    read_sb.reset();
    read_txn.reset();
  });
}

// Writers queued on the semaphore reach the superblock in the order they came, and each gives its place back as soon
// as it has the superblock, so the next one gets in while the first still holds it.
TEST(Superblock, WritersQueueForTheSuperblockInArrivalOrder) {
  with_cache([](cache_env_t *cache_env) {
    table_env_t env(cache_env->cache());
    env.create("k", "v");
    constexpr int WRITERS = 4;
    new_semaphore_t queue(1);
    // Takes the queue's only place, so all the writers have to line up before the first one gets
    // through.
    new_semaphore_in_line_t held(&queue, 1);
    std::vector<int> returned;
    // The writers start in the order of their numbers. The additional last index is no writer: it
    // runs when they are all waiting and opens the queue.
    pmap(0, WRITERS + 1, [&](int64_t i) {
      if (i == WRITERS) {
        // Everyone waits behind the place the test holds.
        EXPECT_TRUE(returned.empty());
        held.reset();
        return;
      }
      std::unique_ptr<txn_t> txn;
      std::unique_ptr<real_superblock_t> sb;
      acquire_superblock_for_writing(env.conn(), &queue, 2, write_durability_t::soft, &sb, &txn);
      returned.push_back(i);
      if (i + 1 < WRITERS) {
        // While still holding its superblock, each writer but the last waits for the next one to
        // return from its acquisition: writer 0 waits for 2 entries, writer 1 for 3. The bound on
        // the yields turns a writer that is stuck in the queue into a failed check instead of a
        // hang.
        for (int n = 0; n < 1000 && returned.size() < static_cast<size_t>(i + 2); ++n) coro_t::yield();
        EXPECT_EQ(static_cast<size_t>(i + 2), returned.size()) << i;
      }
      // Reads the full list, adds one key and writes it all back. The superblock's lock makes this
      // one step, so the final list holds every writer's key, in order; a writer that read too
      // early would erase the key of the one before.
      kv_list_t pairs = read_metainfo(sb.get());
      std::vector<std::vector<char>> keys;
      std::vector<std::vector<char>> values;
      for (const auto &p : pairs) {
        keys.push_back(p.first);
        values.push_back(p.second);
      }
      keys.push_back(bytes("w" + std::to_string(i)));
      values.push_back({});
      write_superblock_metainfo(sb.get(), keys, values, cluster_version_t::v2_1);
    });
    EXPECT_EQ(std::vector<int>({0, 1, 2, 3}), returned);
    // Every place has been given back, the one the test itself held included.
    EXPECT_EQ(0, queue.get_current());
    env.read([&](real_superblock_t *sb) {
      EXPECT_EQ(
          kv_list_t(
              {{bytes("k"), bytes("v")}, {bytes("w0"), {}}, {bytes("w1"), {}}, {bytes("w2"), {}}, {bytes("w3"), {}}}),
          read_metainfo(sb));
    });
  });
}

TEST(Superblock, BadSuperblocksAndMisuseStopTheProcess) {
  struct case_t {
    const char *what;
    std::function<void(real_superblock_t *)> use;
    const char *expected;
  };
  const case_t cases[] = {
      {"unknown magic",
       [](real_superblock_t *sb) {
         // The bad magic goes in through write_raw, as the normal writing path stores only magics
         // it knows; the read in the same transaction already sees it.
         write_raw(sb, "supg", "");
         read_metainfo(sb);
       },
       "Unrecognized quql_btree_superblock_t::magic found."},
      {"version 7 written",
       [](real_superblock_t *sb) { write_superblock_metainfo(sb, bytes("k"), bytes("v"), cluster_version_t::v2_2); },
       "Unsupported version when writing metainfo."},
      {"more keys than values",
       [](real_superblock_t *sb) {
         write_superblock_metainfo(sb, std::vector<std::vector<char>>{bytes("a"), bytes("b")},
                                   std::vector<std::vector<char>>{bytes("1")}, cluster_version_t::v2_1);
       },
       "Guarantee failed: [keys.size() == values.size()]"},
      {"full-size block read for metainfo",
       [](real_superblock_t *sb) {
         {
           buf_writer_t writer(sb->get());
           // Without a size the block is written at full size, which is larger than a superblock.
           writer.get_data_write();
         }
         read_metainfo(sb);
       },
       "Guarantee failed: [sb_size == QUQL_BTREE_SUPERBLOCK_SIZE]"},
      {"short block read for its root",
       [](real_superblock_t *sb) {
         {
           buf_writer_t writer(sb->get());
           // Even reading a single id checks the block's size first, so a block of 100 bytes stops
           // the process before any field is read.
           writer.get_data_write(100);
         }
         sb->get_root_block_id();
       },
       "Guarantee failed: [sb_size == QUQL_BTREE_SUPERBLOCK_SIZE]"},
      {"released superblock exposed",
       [](real_superblock_t *sb) {
         sb->release();
         sb->expose_buf();
       },
       "Guarantee failed: [!lock->empty()]"},
  };
  for (const case_t &c : cases) {
    // Each case gets a fresh directory, owned by the process that survives: the one that stops
    // does no cleaning up.
    test_support::temp_dir_t dir;
    EXPECT_TRUE(test_support::stops_with(
        [&c, &dir] {
          with_cache_in(dir.path(), true, [&c](cache_env_t *cache_env) {
            table_env_t env(cache_env->cache());
            env.create("k", "v");
            env.write(c.use);
          });
        },
        c.expected))
        << c.what;
  }
}

// The collection's value gathered over every thread, as the root's gathering does it.
ql::datum_t gather(perfmon_t *perfmon) {
  // One context collects the whole gathering: begin_stats makes it, visit_stats must run once on
  // each thread to add that thread's counters, and end_stats turns it into the result. It may not
  // be used after that.
  void *context = perfmon->begin_stats();
  pmap(get_thread_count(), [perfmon, context](int64_t thread) {
    on_thread_t mover(static_cast<threadnum_t>(thread));
    perfmon->visit_stats(context);
  });
  return perfmon->end_stats(context);
}

std::vector<std::string> field_names(const ql::datum_t &object) {
  std::vector<std::string> names;
  for (size_t i = 0; i < object.obj_size(); ++i) names.push_back(object.get_pair(i).first.to_std());
  // Sorted, so that the comparisons do not depend on the order in which the object keeps its
  // fields.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BtreeStats, TreesRegisterUnderTheirNamesAndMoveWhenRenamed) {
  with_cache([](cache_env_t *cache_env) {
    // Declared outside the block with the handles because it has to outlive them: they are
    // registered in it until they are destroyed.
    perfmon_collection_t parent;
    {
      // On the heap: with their counters for every thread, three handles would fill a coroutine stack.
      auto primary =
          std::make_unique<btree_handle_t>(cache_env->cache(), &parent, "shard_3", btree_index_kind_t::primary);
      auto secondary =
          std::make_unique<btree_handle_t>(cache_env->cache(), &parent, "by_age", btree_index_kind_t::secondary);
      // With no parent the handle counts but shows up nowhere; the read recorded on it below must
      // appear once it is given a parent.
      auto unregistered =
          std::make_unique<btree_handle_t>(cache_env->cache(), nullptr, "nowhere", btree_index_kind_t::primary);
      EXPECT_NE(nullptr, primary->backfill_account);
      EXPECT_EQ(cache_env->cache(), primary->cache);
      // "btree-" is put before each name, and "index-" as well for a secondary index: "by_age"
      // becomes "btree-index-by_age".
      EXPECT_EQ(std::vector<std::string>({"btree-index-by_age", "btree-shard_3"}), field_names(gather(&parent)));

      primary->stats.record_key_read();
      primary->stats.record_key_read();
      primary->stats.record_key_set();
      secondary->stats.record_key_set();
      unregistered->stats.record_key_read();
      const ql::datum_t stats = gather(&parent);
      const ql::datum_t primary_stats = stats.get_field("btree-shard_3");
      EXPECT_EQ(std::vector<std::string>({"keys_read", "keys_set", "total_keys_read", "total_keys_set"}),
                field_names(primary_stats));
      EXPECT_EQ(2, primary_stats.get_field("total_keys_read").as_num());
      EXPECT_EQ(1, primary_stats.get_field("total_keys_set").as_num());
      EXPECT_EQ(0, stats.get_field("btree-index-by_age").get_field("total_keys_read").as_num());
      EXPECT_EQ(1, stats.get_field("btree-index-by_age").get_field("total_keys_set").as_num());

      // A new name keeps the counts; a null parent drops the registration.
      secondary->stats.rename(&parent, "index-by_years");
      EXPECT_EQ(std::vector<std::string>({"btree-index-by_years", "btree-shard_3"}), field_names(gather(&parent)));
      EXPECT_EQ(1, gather(&parent).get_field("btree-index-by_years").get_field("total_keys_set").as_num());
      unregistered->stats.rename(&parent, "found");
      EXPECT_EQ(1, gather(&parent).get_field("btree-found").get_field("total_keys_read").as_num());
      unregistered->stats.rename(nullptr, "gone");
      EXPECT_EQ(std::vector<std::string>({"btree-index-by_years", "btree-shard_3"}), field_names(gather(&parent)));
    }
    // Destroying the handles at the end of the block has taken their entries out of the parent.
    EXPECT_EQ(0u, gather(&parent).obj_size());
  });
}

}  // namespace superblock_test
}  // namespace
