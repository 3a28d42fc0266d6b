// The metadata file: creation with an initializer, reopening, typed and untyped reads and writes, prefix reads, the
// superblock's bytes on disk, the refusals of foreign version letters, a second user of the same file and the
// broken invariants of typed reads.

#include "persist/file.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/archive/string_stream.hpp"
#include "base/archive/test_streams.hpp"
#include "base/file_utils.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "datum/datum.hpp"
#include "perfmon/core.hpp"
#include "persist/metadata_blocks.hpp"
#include "persist/metadata_superblock.hpp"
#include "persist/persist_test_env.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/serializer.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace file_test {

using archive_test::le64;

using serializer_test::disk_env_t;
// The template argument fixes which C++ type a key reads and writes. Nothing in these tests stores
// that type with the record, so a key declared with the wrong type fails only when its bytes are
// deserialized, as the "short/x" record further down shows.
typedef metadata_file_t::key_t<std::string> string_key_t;
typedef metadata_file_t::key_t<uint64_t> number_key_t;

// What a test body gets: the disk environment, a statistics collection and an interruptor that never fires.
struct file_env_t {
  // All three pointers are borrowed from with_file_env and are valid only until its callback
  // returns, so neither a file_env_t nor a file made from it may be kept beyond that.
  disk_env_t *disk;
  perfmon_collection_t *perfmon;
  const signal_t *never;

  base_path_t base() const { return base_path_t(disk->dir()); }

  // The initializer runs inside the creating write transaction, and the default one writes
  // nothing, which leaves a tree without a root. The caller owns the result and has to drop it
  // before the same file can be opened again. Several tests ignore the return value, so the
  // temporary is destroyed, and the file closed, at the end of that statement.
  std::unique_ptr<metadata_file_t> create(
      const std::function<void(metadata_file_t::write_txn_t *, const signal_t *)> &initializer =
          [](metadata_file_t::write_txn_t *, const signal_t *) {}) const {
    // A new metadata file is made in the directory's "tmp", as start-up prepares it.
    create_temporary_directory(base());
    return std::make_unique<metadata_file_t>(disk->io(), base(), perfmon, initializer, never);
  }
  std::unique_ptr<metadata_file_t> open() const {
    return std::make_unique<metadata_file_t>(disk->io(), base(), perfmon, never);
  }
};

// Every call builds a fresh disk environment over the same directory, so two calls in a row with
// one path act like a restart: the second sees only what reached the file. The statistics
// collection and the signal are declared before fn runs and so outlive any file that fn holds in a
// local.
void with_file_env(const std::string &dir, const std::function<void(const file_env_t &)> &fn) {
  serializer_test::run_with_disk_in(dir, [&](disk_env_t *disk) {
    perfmon_collection_t perfmon;
    cond_t never;
    fn(file_env_t{disk, &perfmon, &never});
  });
}

// Every record as read_many_bin reports it, in the order it reports them: suffix -> the raw bytes.
std::vector<std::pair<std::string, std::string>> read_prefix(metadata_file_t *file, const std::string &prefix,
                                                             const signal_t *) {
  return persist_test::stored_records(file, prefix);
}

// The serialized form of a string record, as read_prefix returns it.
std::string serialized(const std::string &value) {
  // Expected bytes come from the same serializer that the file uses for typed values, so
  // comparisons with read_prefix check the stored form without spelling out the encoding here.
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, value);
  string_stream_t out;
  EXPECT_EQ(0, send_write_message(&out, &wm));
  return out.str();
}

// An absent key never invokes the callback, so the result stays nullopt and can be told apart from
// a stored empty string. The function opens its own read transaction with a signal that never
// fires, so a caller that still holds a write transaction on the file would wait here forever.
std::optional<std::string> lookup(metadata_file_t *file, const std::string &key, const signal_t *never) {
  std::optional<std::string> out;
  metadata_file_t::read_txn_t txn(file, never);
  txn.read_bin(
      store_key_t(key),
      [&](read_stream_t *s) {
        EXPECT_FALSE(out.has_value()) << "the callback runs once";
        std::string value;
        EXPECT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(s, &value));
        out = value;
      },
      never);
  return out;
}

// The remainder is taken before the seed is added, so the pattern repeats every 97 bytes: seed 0
// gives 0, 31, 62, 93, 27 and so on. Two different seeds differ at every position, which exposes a
// stale value of the same length.
std::string value_of_size(size_t size, char seed) {
  std::string value(size, ' ');
  for (size_t i = 0; i < size; ++i) value[i] = static_cast<char>(seed + i * 31 % 97);
  return value;
}

TEST(MetadataFileTest, InitializerRecordsSurviveReopeningAndLaterChanges) {
  test_support::temp_dir_t dir;
  const string_key_t name_key("server_name");
  const number_key_t count_key("count");
  with_file_env(dir.path(), [&](const file_env_t &env) {
    auto file = env.create([&](metadata_file_t::write_txn_t *txn, const signal_t *interruptor) {
      txn->write(name_key, std::string("alpha"), interruptor);
      txn->write(count_key, uint64_t{41}, interruptor);
      // The creating transaction reads its own writes.
      EXPECT_EQ(uint64_t{41}, txn->read(count_key, interruptor));
    });
    metadata_file_t::read_txn_t txn(file.get(), env.never);
    EXPECT_EQ("alpha", txn.read(name_key, env.never));
    EXPECT_EQ(uint64_t{41}, txn.read(count_key, env.never));
  });
  with_file_env(dir.path(), [&](const file_env_t &env) {
    auto file = env.open();
    {
      // The inner scope ends the write transaction before the lookups below, each of which needs
      // the lock for its own read transaction.
      metadata_file_t::write_txn_t txn(file.get(), env.never);
      EXPECT_EQ("alpha", txn.read(name_key, env.never));
      // The read sees 41 and the write stores 42 within one transaction. The third environment
      // checks for 42 after another reopening.
      txn.write(count_key, txn.read(count_key, env.never) + 1, env.never);
      txn.write(name_key, std::string("beta"), env.never);
      // Two writes to one key in the same transaction: the later one must win and must not leave a
      // second record behind.
      txn.write(name_key, std::string("gamma"), env.never);
    }
    EXPECT_EQ("gamma", lookup(file.get(), "server_name", env.never));
    // One byte shorter and one byte longer than the stored key: a single read has to match the
    // whole key, not a prefix of it.
    EXPECT_EQ(std::nullopt, lookup(file.get(), "server_nam", env.never));
    EXPECT_EQ(std::nullopt, lookup(file.get(), "server_name_", env.never));
  });
  with_file_env(dir.path(), [&](const file_env_t &env) {
    auto file = env.open();
    metadata_file_t::write_txn_t txn(file.get(), env.never);
    EXPECT_EQ("gamma", txn.read(name_key, env.never));
    EXPECT_EQ(uint64_t{42}, txn.read(count_key, env.never));
    txn.erase(count_key, env.never);
    // Erasing an absent key changes nothing.
    txn.erase(number_key_t("never_written"), env.never);
    txn.erase(count_key, env.never);
  });
  with_file_env(dir.path(), [&](const file_env_t &env) {
    auto file = env.open();
    const auto all = read_prefix(file.get(), "", env.never);
    // A single record left shows that the erased counter is gone from the file, that erasing
    // "never_written" created nothing, and that the repeated writes of the name share one entry.
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ("server_name", all[0].first);
    EXPECT_EQ(serialized("gamma"), all[0].second);
  });
}

TEST(MetadataFileTest, SuperblockBytesOnDisk) {
  // The payload is 4088 bytes: 4 of magic, two 8-byte fields and this tail, 4 + 8 + 8 + 4068.
  const std::string zeros(4068, '\0');
  {
    // Nothing written: no root.
    test_support::temp_dir_t dir;
    with_file_env(dir.path(), [&](const file_env_t &env) {
      auto file = env.create();
      EXPECT_EQ(std::nullopt, lookup(file.get(), "anything", env.never));
      EXPECT_TRUE(read_prefix(file.get(), "", env.never).empty());
    });
    with_file_env(dir.path(), [&](const file_env_t &env) {
      const std::string payload = metadata_test::read_metadata_block(env.disk, METADATA_SUPERBLOCK_ID);
      // The first all-ones field is the root's block id, here meaning that there is no tree yet.
      // The second one keeps the same value even after a record is written, as the next block
      // checks.
      EXPECT_EQ("QMmk" + le64(UINT64_MAX) + le64(UINT64_MAX) + zeros, payload);
      // Opening runs a write transaction and keeps the payload as it is.
      env.open().reset();
      // The reset above matters: the file has to be closed again before its block is read directly
      // from disk.
      EXPECT_EQ(payload, metadata_test::read_metadata_block(env.disk, METADATA_SUPERBLOCK_ID));
    });
  }
  {
    // One record: the root is a metadata leaf.
    test_support::temp_dir_t dir;
    with_file_env(dir.path(), [&](const file_env_t &env) {
      env.create([](metadata_file_t::write_txn_t *txn, const signal_t *interruptor) {
        txn->write(string_key_t("k"), std::string("v"), interruptor);
      });
    });
    with_file_env(dir.path(), [&](const file_env_t &env) {
      const std::string payload = metadata_test::read_metadata_block(env.disk, METADATA_SUPERBLOCK_ID);
      ASSERT_EQ(4088u, payload.size());
      EXPECT_EQ("QMmk", payload.substr(0, 4));
      uint64_t root;
      // The root id starts at offset 4, which is not a multiple of 8, so it is copied out rather
      // than read through a cast pointer.
      memcpy(&root, payload.data() + 4, 8);
      EXPECT_NE(NULL_BLOCK_ID, root);
      // Everything after the root, from byte 12 on, must equal the empty file's payload: 8 + 4068
      // = 4076 bytes, the rest of the 4088.
      EXPECT_EQ(le64(UINT64_MAX) + zeros, payload.substr(12));
      EXPECT_EQ("QMln", metadata_test::read_metadata_block(env.disk, root).substr(0, 4));
    });
  }
}

TEST(MetadataFileTest, ManyKeysAndLargeValuesMatchAModel) {
  test_support::temp_dir_t dir;
  std::map<std::string, std::string> model;
  // A fixed seed makes a failing run repeatable. Keys, sizes and the choice between erasing and
  // writing all draw from this one generator, so adding a draw anywhere changes everything after
  // it.
  std::mt19937 rng(1215);
  // 7 and 1000 share no factor, so different n below 1000 give different numbers and therefore
  // different keys. The dashes vary the key length: n = 150 gives 1050 % 1000 = 50, then 150 % 40
  // = 30 dashes after "rec/50".
  auto key_of = [](int n) { return "rec/" + std::to_string(n * 7 % 1000) + std::string(n % 40, '-'); };
  // Values from empty to several blob blocks.
  auto random_value = [&](int n) {
    static const size_t sizes[] = {0, 1, 200, 250, 251, 4000, 4088, 9000, 20000};
    // Up to two bytes are added to the chosen size, so the entry 4088, the payload size of one
    // block, yields 4088, 4089 or 4090 bytes and falls on both sides of that boundary.
    return value_of_size(sizes[rng() % (sizeof(sizes) / sizeof(sizes[0]))] + rng() % 3, static_cast<char>(n));
  };
  auto check = [&](metadata_file_t *file, const signal_t *never) {
    const auto all = read_prefix(file, "", never);
    // The walk below advances the model's iterator once per stored record, so the sizes have to
    // agree first or it could run past the end. A failed assertion leaves only this lambda, not
    // the test.
    ASSERT_EQ(model.size(), all.size());
    auto it = model.begin();
    for (const auto &entry : all) {
      // Walking both in step also checks order: the tree must report its keys in the byte order
      // that std::map uses for strings.
      EXPECT_EQ(it->first, entry.first);
      EXPECT_EQ(serialized(it->second), entry.second) << entry.first;
      ++it;
    }
    metadata_file_t::read_txn_t txn(file, never);
    // Each key is fetched again on its own, which covers the single-key path down the tree as well
    // as the full scan above.
    for (const auto &entry : model) EXPECT_EQ(entry.second, txn.read(string_key_t(entry.first), never));
  };
  with_file_env(dir.path(), [&](const file_env_t &env) {
    auto file = env.create();
    for (int round = 0; round < 12; ++round) {
      // One transaction per round of 60 operations. It ends with the loop body, so later rounds
      // work on a tree left by committed changes, and the check after the loop can take the lock.
      metadata_file_t::write_txn_t txn(file.get(), env.never);
      for (int i = 0; i < 60; ++i) {
        const int n = static_cast<int>(rng() % 500);
        if (rng() % 4 == 0) {
          // Present and absent keys alike.
          txn.erase(string_key_t(key_of(n)), env.never);
          model.erase(key_of(n));
        } else {
          const std::string value = random_value(n);
          txn.write(string_key_t(key_of(n)), value, env.never);
          model[key_of(n)] = value;
        }
      }
    }
    check(file.get(), env.never);
  });
  // Guards the test's own strength: the reopening check and the emptying below should work on a
  // tree of a few hundred records.
  ASSERT_GT(model.size(), 200u);
  with_file_env(dir.path(), [&](const file_env_t &env) {
    auto file = env.open();
    check(file.get(), env.never);
    // Emptying the tree again.
    {
      metadata_file_t::write_txn_t txn(file.get(), env.never);
      for (const auto &entry : model) txn.erase(string_key_t(entry.first), env.never);
    }
    // The model is cleared only after the loop that iterates over it, and the transaction has
    // ended by then, so the check can read and expects no records at all.
    model.clear();
    check(file.get(), env.never);
  });
}

TEST(MetadataFileTest, RewritingAKeyFreesTheOldValuesBlocks) {
  test_support::temp_dir_t dir;
  with_file_env(dir.path(), [&](const file_env_t &env) {
    auto file = env.create();
    // About ten blob blocks a value; without freeing, thirty rewrites would need some three hundred blocks.
    for (int i = 0; i < 30; ++i) {
      // Each rewrite is a transaction of its own, so every old value was already committed when it
      // is replaced.
      metadata_file_t::write_txn_t txn(file.get(), env.never);
      txn.write(string_key_t("big"), value_of_size(40000, static_cast<char>(i)), env.never);
    }
    EXPECT_EQ(value_of_size(40000, 29), lookup(file.get(), "big", env.never));
  });
  with_file_env(dir.path(), [&](const file_env_t &env) {
    // The same file is opened as a bare store once the previous environment has closed it, to look
    // at block ids that metadata_file_t does not show.
    cache_test::test_store_t store(env.disk, metadata_test::metadata_file_options());
    // Blob blocks are aux blocks.
    EXPECT_LT(store.serializer()->end_aux_block_id() - FIRST_AUX_BLOCK_ID, block_id_t{40});
  });
}

TEST(MetadataFileTest, PrefixReadsReturnTheirKeysInAscendingOrder) {
  test_support::temp_dir_t dir;
  const std::string table = "table.log/0f2c3a48-1111-4a2b-9c3d-000000000001/";
  const std::string other = "table.log/0f2c3a48-1111-4a2b-9c3d-000000000002/";
  // Deliberately not in key order, so that ascending results come from the tree and not from the
  // order of insertion. The keys with 0xff bytes probe the upper end of the "ab" range, where the
  // next key outside it is "ac".
  const std::vector<std::string> keys = {
      "a",
      "ab",
      "abc",
      "abd",
      std::string("ab\xff", 3),
      std::string("ab\xff\xff", 4),
      "ac",
      "b",
      "table.log/",
      table + "0000000000000002",
      table + "000000000000000a",
      table + "0000000000000010",
      table + "0000000000000001",
      other + "0000000000000001",
      std::string(250, 'z'),
  };
  struct case_t {
    std::string prefix;
    std::vector<std::string> suffixes;
  };
  // A key equal to the prefix is reported with an empty suffix. Bytes compare as unsigned, so 0xff
  // comes after the letters. The fixed-width hexadecimal endings sort as text in numeric order:
  // ...0a before ...10. substr(10) cuts off "table.log/", which is ten characters long.
  const std::vector<case_t> cases = {
      {"ab", {"", "c", "d", "\xff", "\xff\xff"}},
      {"a", {"", "b", "bc", "bd", "b\xff", "b\xff\xff", "c"}},
      {"abc", {""}},
      {"abz", {}},
      {"c", {}},
      {table, {"0000000000000001", "0000000000000002", "000000000000000a", "0000000000000010"}},
      {"table.log/",
       {"", table.substr(10) + "0000000000000001", table.substr(10) + "0000000000000002",
        table.substr(10) + "000000000000000a", table.substr(10) + "0000000000000010",
        other.substr(10) + "0000000000000001"}},
      {std::string(250, 'z'), {""}},
      {std::string(249, 'z'), {"z"}},
  };
  with_file_env(dir.path(), [&](const file_env_t &env) {
    auto file = env.create([&](metadata_file_t::write_txn_t *txn, const signal_t *interruptor) {
      for (const std::string &key : keys) txn->write(string_key_t(key), "value of " + key, interruptor);
    });
    for (const case_t &c : cases) {
      SCOPED_TRACE(store_key_t(c.prefix).to_quoted_string());
      std::vector<std::string> suffixes;
      metadata_file_t::read_txn_t txn(file.get(), env.never);
      txn.read_many<std::string>(
          string_key_t(c.prefix),
          [&](const std::string &suffix, const std::string &value) {
            // Each value spells out its full key, so prefix plus suffix must rebuild it; a suffix
            // paired with another record's value would show up here.
            EXPECT_EQ("value of " + c.prefix + suffix, value);
            suffixes.push_back(suffix);
          },
          env.never);
      EXPECT_EQ(c.suffixes, suffixes);
    }
    // The empty prefix visits every key in key order.
    std::vector<std::string> all;
    for (const auto &entry : read_prefix(file.get(), "", env.never)) all.push_back(entry.first);
    std::vector<std::string> sorted;
    for (const std::string &key : keys) sorted.push_back(key);
    // Sorted with the key type's own comparison, because that is the order the tree has to follow.
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string &a, const std::string &b) { return store_key_t(a) < store_key_t(b); });
    EXPECT_EQ(sorted, all);
  });
}

TEST(MetadataFileTest, KeySuffixesUpTo250Bytes) {
  const string_key_t base("table.log/");
  // "table.log/" has 10 bytes, so a suffix of 240 reaches exactly 250 and is accepted, while 241
  // makes 251 and trips the guarantee. That ends the process, hence the child.
  EXPECT_EQ(250, base.suffix(std::string(240, 'x')).key.size());
  EXPECT_EQ("table.log/abc", base.suffix("abc").key.as_string());
  const test_support::child_result_t res = test_support::run_in_child([&] { base.suffix(std::string(241, 'x')); });
  EXPECT_TRUE(res.crashed());
  EXPECT_NE(std::string::npos, res.err.find("Guarantee failed: [key.size() + s.size() <= 250] ")) << res.err;
}

TEST(MetadataFileTest, OpeningRefusesOtherVersionLetters) {
  const std::string too_old =
      "This version of Quillmoor cannot migrate in-place from databases created by versions older than Quillmoor "
      "1.14.";
  const std::string too_new =
      "You're trying to use an earlier version of Quillmoor to open a database created by a later version of "
      "Quillmoor.";
  struct case_t {
    int offset;
    char byte;
    bool user_error;
    std::string message;
  };
  // Offset 3 holds the version letter, offsets 0 to 2 the fixed part of the magic. The letters are
  // not judged by alphabetical order: 'a' and 'c' come before 'd' yet count as too new. A wrong
  // letter is a user error with exit code 1, a wrong fixed byte a failed guarantee.
  const std::vector<case_t> cases = {
      {3, 'd', true, too_old},
      {3, 'l', true, too_new},
      {3, 'c', true, too_new},
      {3, 'a', true, too_new},
      {3, '\x80', true, too_new},
      {0, 'R', false, "Guarantee failed: [magic.bytes[0] == metadata_sb_magic.bytes[0]] "},
      {1, 'm', false, "Guarantee failed: [magic.bytes[1] == metadata_sb_magic.bytes[1]] "},
      {2, 'M', false, "Guarantee failed: [magic.bytes[2] == metadata_sb_magic.bytes[2]] "},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << c.offset << " = " << static_cast<int>(c.byte));
    test_support::temp_dir_t dir;
    std::string before;
    with_file_env(dir.path(), [&](const file_env_t &env) {
      env.create([](metadata_file_t::write_txn_t *txn, const signal_t *interruptor) {
        txn->write(string_key_t("k"), std::string("v"), interruptor);
      });
      metadata_test::patch_metadata_block(env.disk, METADATA_SUPERBLOCK_ID,
                                          [&](char *payload) { payload[c.offset] = c.byte; });
      before = metadata_test::read_metadata_block(env.disk, METADATA_SUPERBLOCK_ID);
    });
    // The child builds its own environment, after the parent's has been torn down, so the refusal
    // it meets stems from the patched byte and not from a file still in use.
    const test_support::child_result_t res = test_support::run_in_child([&] {
      with_file_env(dir.path(), [&](const file_env_t &env) {
        env.open();
        fprintf(stderr, "opened\n");
      });
    });
    // The marker is printed only if the constructor returns, so its absence shows that opening
    // itself was refused.
    EXPECT_EQ(std::string::npos, res.err.find("opened\n")) << res.err;
    EXPECT_NE(std::string::npos, res.err.find(c.message)) << res.err;
    if (c.user_error) {
      EXPECT_TRUE(res.exited) << res.err;
      EXPECT_EQ(1, res.exit_code) << res.err;
      EXPECT_NE(std::string::npos, res.err.find("Version: ")) << res.err;
    } else {
      EXPECT_TRUE(res.crashed()) << res.err;
    }
    // The refused file is as it was.
    with_file_env(dir.path(), [&](const file_env_t &env) {
      // Opening normally runs a write transaction, so the version has to be rejected before
      // anything reaches the superblock.
      EXPECT_EQ(before, metadata_test::read_metadata_block(env.disk, METADATA_SUPERBLOCK_ID));
    });
  }
}

TEST(MetadataFileTest, SecondUserOfTheFileIsRefused) {
  test_support::temp_dir_t dir;
  with_file_env(dir.path(), [&](const file_env_t &env) {
    auto first = env.create([](metadata_file_t::write_txn_t *txn, const signal_t *interruptor) {
      txn->write(string_key_t("k"), std::string("v"), interruptor);
    });
    try {
      // The first file is still held here, so the constructor must throw. Any other exception type
      // would escape the handler and fail the test.
      env.open();
      ADD_FAILURE() << "a second metadata_file_t opened the file";
    } catch (const file_in_use_exc_t &e) {
      EXPECT_STREQ("metadata file is being used by another quillmoor process", e.what());
    }
    // The first is untouched and still works.
    {
      metadata_file_t::write_txn_t txn(first.get(), env.never);
      EXPECT_EQ("v", txn.read(string_key_t("k"), env.never));
      txn.write(string_key_t("k"), std::string("w"), env.never);
    }
    // Letting go of the first user is what makes the reopening below possible; the new user must
    // then see "w", the value written after the refused attempt.
    first.reset();
    auto again = env.open();
    EXPECT_EQ("w", lookup(again.get(), "k", env.never));
  });
}

TEST(MetadataFileTest, TypedReadsOfMissingOrUnreadableRecordsAreBrokenInvariants) {
  test_support::temp_dir_t dir;
  with_file_env(dir.path(), [&](const file_env_t &env) {
    env.create([](metadata_file_t::write_txn_t *txn, const signal_t *interruptor) {
      // Three bytes: too short for a 64-bit number.
      write_message_t wm;
      wm.append("abc", 3);
      // write_bin stores the message's bytes as they are, which is how a record that no typed
      // write of a number would produce gets into the file.
      txn->write_bin(store_key_t("short/x"), &wm, interruptor);
    });
  });
  struct case_t {
    std::string name;
    std::function<void(metadata_file_t::read_txn_t *, const signal_t *)> body;
    std::string message;
  };
  // The last two cases reach the same record by different paths, once by its full key and once
  // through the prefix "short/", and each path names itself in its message.
  const std::vector<case_t> cases = {
      {"missing key",
       [](metadata_file_t::read_txn_t *txn, const signal_t *never) { txn->read(number_key_t("absent"), never); },
       "Guarantee failed: [found] failed to find expected metadata key"},
      {"short value",
       [](metadata_file_t::read_txn_t *txn, const signal_t *never) { txn->read(number_key_t("short/x"), never); },
       "Guarantee failed: [res == archive_result_t::SUCCESS] Deserialization of metadata_file_t::read_txn_t::read "
       "failed with error archive_result_t::SOCK_EOF."},
      {"short value under a prefix",
       [](metadata_file_t::read_txn_t *txn, const signal_t *never) {
         txn->read_many<uint64_t>(
             number_key_t("short/"), [](const std::string &, const uint64_t &) {}, never);
       },
       "Guarantee failed: [res == archive_result_t::SUCCESS] Deserialization of "
       "metadata_file_t::read_txn_t::read_many failed with error archive_result_t::SOCK_EOF."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::child_result_t res = test_support::run_in_child([&] {
      with_file_env(dir.path(), [&](const file_env_t &env) {
        auto file = env.open();
        metadata_file_t::read_txn_t txn(file.get(), env.never);
        c.body(&txn, env.never);
        // Should a read come back, the child ends without crashing, and this line appears in the
        // error text printed with the failed expectation.
        fprintf(stderr, "returned\n");
      });
    });
    EXPECT_TRUE(res.crashed()) << res.err;
    EXPECT_NE(std::string::npos, res.err.find(c.message)) << res.err;
  }
}

TEST(MetadataFileTest, TransactionsWaitForTheLockInterruptibly) {
  test_support::temp_dir_t dir;
  with_file_env(dir.path(), [&](const file_env_t &env) {
    auto file = env.create();
    cond_t pulsed;
    // Already pulsed before use, so a transaction that would have to wait for the lock throws
    // instead of hanging the test.
    pulsed.pulse();
    {
      metadata_file_t::write_txn_t writer(file.get(), env.never);
      writer.write(string_key_t("k"), std::string("v"), env.never);
      EXPECT_THROW(metadata_file_t::read_txn_t(file.get(), &pulsed), interrupted_exc_t);
    }
    // Readers share the lock; a writer waits for all of them.
    auto reader1 = std::make_unique<metadata_file_t::read_txn_t>(file.get(), env.never);
    // Taken in the same coroutine while reader1 is alive: if readers excluded each other, this
    // line would never return, because its signal never fires.
    auto reader2 = std::make_unique<metadata_file_t::read_txn_t>(file.get(), env.never);
    EXPECT_EQ("v", reader2->read(string_key_t("k"), env.never));
    EXPECT_THROW(metadata_file_t::write_txn_t(file.get(), &pulsed), interrupted_exc_t);
    cond_t written;
    // The lambda captures locals by reference, so the test must not return before the coroutine is
    // done with them; the wait on written and the final lookup both come first.
    coro_t::spawn_sometime([&] {
      metadata_file_t::write_txn_t txn(file.get(), env.never);
      txn.write(string_key_t("k"), std::string("w"), env.never);
      written.pulse();
    });
    // The yields give the spawned writer turns to run up to the lock. Without them, an unpulsed
    // signal could merely mean that it had not started.
    for (int i = 0; i < 20; ++i) coro_t::yield();
    EXPECT_FALSE(written.is_pulsed());
    reader1.reset();
    for (int i = 0; i < 20; ++i) coro_t::yield();
    // One of the two readers remains, and that alone must still keep the writer out.
    EXPECT_FALSE(written.is_pulsed());
    reader2.reset();
    written.wait_lazily_unordered();
    // written is pulsed while the writer's transaction is still in scope, so this read may first
    // have to wait for the lock; it then sees the finished write.
    EXPECT_EQ("w", lookup(file.get(), "k", env.never));
  });
}

TEST(MetadataFileTest, SingleReadsCountInTheMetadataStatistics) {
  test_support::temp_dir_t dir;
  with_file_env(dir.path(), [&](const file_env_t &env) {
    auto file = env.create([](metadata_file_t::write_txn_t *txn, const signal_t *interruptor) {
      txn->write(string_key_t("k"), std::string("v"), interruptor);
    });
    {
      metadata_file_t::read_txn_t txn(file.get(), env.never);
      txn.read(string_key_t("k"), env.never);
      // A read that finds nothing counts too: this one and the typed read above make the expected
      // total of 2.
      txn.read_bin(
          store_key_t("absent"), [](read_stream_t *) {}, env.never);
    }
    void *context = env.perfmon->begin_stats();
    env.perfmon->visit_stats(context);
    const ql::datum_t stats = env.perfmon->end_stats(context);
    const ql::datum_t metadata = stats.get_field("metadata");
    EXPECT_EQ(2, metadata.get_field("total_keys_read").as_num());
    // The initializer wrote one record while the file was being created, and the count of keys set
    // is still expected to be 0.
    EXPECT_EQ(0, metadata.get_field("total_keys_set").as_num());
  });
}

}  // namespace file_test
}  // namespace
