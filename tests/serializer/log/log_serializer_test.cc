// The log-structured store end to end on real files: creating and opening, blocks surviving a reopen, the order
// and durability of index writes, the header migration, shutdown waiting for tokens, refusing bad files, and
// garbage collection keeping a rewritten file small.

#include "serializer/log/log_serializer.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/new_mutex.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/threading.hpp"
#include "runtime/work_counts.hpp"
#include "serializer/log/log_store_fixture.hpp"
#include "serializer/log/metablock.hpp"
#include "serializer/log/raw_data_file.hpp"
#include "serializer/log/versioned_blocks.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace log_serializer_test {

using serializer_test::BLOCK_SER_SIZE;
using serializer_test::block_version;
using serializer_test::create_store;
using serializer_test::disk_env_t;
using serializer_test::metablock_slot_crc;
using serializer_test::open_store_t;
using serializer_test::read_file_bytes;
using serializer_test::rewrite_slot;
using serializer_test::run_with_disk;
using serializer_test::run_with_disk_in;
using serializer_test::write_file_bytes;

constexpr int64_t SLOT_SIZE = serializer_test::METABLOCK_SLOT_BYTES;
constexpr int SLOT_COUNT = 7;

// One metablock slot as found on disk.
struct slot_t {
  bool valid = false;
  uint32_t format_version = 0;
  int64_t sequence = 0;
  log_serializer_metablock_t payload;
};

slot_t read_slot(const std::string &path, int index) {
  std::string bytes = read_file_bytes(path, SLOT_SIZE * (index + 1), SLOT_SIZE);
  slot_t slot;
  uint32_t stored_crc;
  memcpy(&slot.format_version, bytes.data() + 8, 4);
  memcpy(&stored_crc, bytes.data() + 12, 4);
  memcpy(&slot.sequence, bytes.data() + 16, 8);
  memcpy(&slot.payload, bytes.data() + 24, sizeof(slot.payload));
  slot.valid = stored_crc == metablock_slot_crc(bytes);
  return slot;
}

// The valid slots by sequence.
std::map<int64_t, slot_t> valid_slots(const std::string &path) {
  std::map<int64_t, slot_t> result;
  for (int i = 0; i < SLOT_COUNT; ++i) {
    slot_t slot = read_slot(path, i);
    if (slot.valid)
      result[slot.sequence] = slot;
  }
  return result;
}

int64_t newest_sequence(const std::string &path) {
  std::map<int64_t, slot_t> slots = valid_slots(path);
  return slots.empty() ? -1 : slots.rbegin()->first;
}

bool inline_entries_hold(const slot_t &slot, block_id_t id) {
  const lba_metablock_mixin_t &lba = slot.payload.lba_index_part;
  for (int i = 0; i < lba.inline_lba_entries_count; ++i) {
    if (lba.inline_lba_entries[i].block_id == id)
      return true;
  }
  return false;
}

// An open store that also writes blocks and changes the index for them in one step.
struct store_t : open_store_t {
  using open_store_t::open_store_t;

  // Every block the caller wants written: the version, or nothing to delete the id. Aux ids get no recency;
  // ordinary ones get their version as recency.
  typedef std::map<block_id_t, std::optional<uint64_t>> changes_t;

  // Writes the new images, then changes the index for all of them in one index write.
  void apply(const changes_t &changes) {
    std::vector<std::pair<block_id_t, uint64_t>> images;
    for (const auto &c : changes) {
      if (c.second.has_value())
        images.emplace_back(c.first, *c.second);
    }
    std::vector<block_token_t> tokens = write_images(images);
    std::vector<index_write_op_t> ops;
    size_t next_token = 0;
    for (const auto &c : changes) {
      const bool aux = is_aux_block_id(c.first);
      if (c.second.has_value()) {
        std::optional<repli_timestamp_t> recency;
        if (!aux)
          recency = repli_timestamp_t{*c.second};
        ops.emplace_back(c.first, tokens[next_token++], recency);
      } else {
        ops.emplace_back(c.first, block_token_t());
      }
    }
    index_write(ops);
  }
};

// What the store should hold: the newest version of every id and its recency, or a deletion.
struct model_t {
  std::map<block_id_t, std::optional<uint64_t>> versions;
  std::map<block_id_t, uint64_t> recencies;

  void apply(const store_t::changes_t &changes) {
    for (const auto &c : changes) {
      versions[c.first] = c.second;
      if (c.second.has_value() && !is_aux_block_id(c.first))
        recencies[c.first] = *c.second;
    }
  }
};

void expect_store_holds(store_t *store, const model_t &model) {
  block_id_t end = 0;
  block_id_t aux_end = FIRST_AUX_BLOCK_ID;
  for (const auto &v : model.versions) {
    if (is_aux_block_id(v.first)) {
      aux_end = std::max(aux_end, v.first + 1);
    } else {
      end = std::max(end, v.first + 1);
    }
  }
  EXPECT_EQ(end, store->ser.end_block_id());
  EXPECT_EQ(aux_end, store->ser.end_aux_block_id());

  for (const auto &v : model.versions) {
    SCOPED_TRACE(testing::Message() << "block " << v.first);
    EXPECT_EQ(!v.second.has_value(), store->ser.is_block_deleted(v.first));
    EXPECT_EQ(v.second, store->read_version(v.first));
  }

  recency_vector_t recencies = store->ser.get_all_recencies(0, 1);
  ASSERT_EQ(end, recencies.size());
  for (block_id_t id = 0; id < end; ++id) {
    auto it = model.recencies.find(id);
    const repli_timestamp_t expected =
        it == model.recencies.end() ? repli_timestamp_t::invalid : repli_timestamp_t{it->second};
    EXPECT_EQ(expected.value, recencies[id].value) << "recency of block " << id;
  }
}

// ---- Opening, and blocks surviving a reopen.

TEST(LogSerializerTest, NewFileOpensEmpty) {
  run_with_disk([](disk_env_t *env) {
    create_store(env, "db");
    // The first metablock only, in the first slot.
    std::map<int64_t, slot_t> slots = valid_slots(env->path("db"));
    ASSERT_EQ(1u, slots.size());
    EXPECT_EQ(1, slots.begin()->first);
    EXPECT_TRUE(read_slot(env->path("db"), 0).valid);

    store_t store(env, "db");
    EXPECT_EQ(0u, store.ser.end_block_id());
    EXPECT_EQ(FIRST_AUX_BLOCK_ID, store.ser.end_aux_block_id());
    EXPECT_EQ(BLOCK_SER_SIZE, store.ser.max_block_size().ser_value());
    EXPECT_EQ(0u, store.ser.get_all_recencies(0, 1).size());
    for (block_id_t id : {block_id_t(0), block_id_t(5), FIRST_AUX_BLOCK_ID, NULL_BLOCK_ID}) {
      EXPECT_FALSE(store.ser.index_read(id).has()) << id;
      EXPECT_TRUE(store.ser.is_block_deleted(id)) << id;
    }
  });
}

TEST(LogSerializerTest, BlocksSurviveReopen) {
  run_with_disk([](disk_env_t *env) {
    create_store(env, "db");
    model_t model;
    {
      store_t store(env, "db");
      // Enough blocks for several data extents and for LBA entries well beyond the metablock's inline area,
      // written in batches, ordinary and aux ids alike.
      for (block_id_t first = 0; first < 1300; first += 100) {
        store_t::changes_t changes;
        for (block_id_t id = first; id < first + 100; ++id) changes[id] = 1;
        store.apply(changes);
        model.apply(changes);
      }
      store_t::changes_t aux;
      for (block_id_t i = 0; i < 100; ++i) aux[FIRST_AUX_BLOCK_ID + i] = 1;
      store.apply(aux);
      model.apply(aux);

      // Rewrites and deletions; a deleted id keeps its recency.
      store_t::changes_t second;
      for (block_id_t id = 0; id < 200; ++id) second[id] = 2;
      for (block_id_t id = 300; id < 350; ++id) second[id] = std::nullopt;
      second[FIRST_AUX_BLOCK_ID + 5] = std::nullopt;
      second[FIRST_AUX_BLOCK_ID + 7] = 2;
      store.apply(second);
      model.apply(second);

      // A recency change alone keeps the block's image.
      store.index_write({index_write_op_t(400, std::nullopt, repli_timestamp_t{77})});
      model.recencies[400] = 77;

      expect_store_holds(&store, model);
    }
    {
      store_t store(env, "db");
      expect_store_holds(&store, model);

      // A reopened store goes on writing; the next opening sees both generations.
      store_t::changes_t third;
      third[5] = 3;
      third[1299] = std::nullopt;
      third[2000] = 3;
      store.apply(third);
      model.apply(third);
    }
    store_t store(env, "db");
    expect_store_holds(&store, model);
  });
}

// An active extent that is left holding nothing stays in the file until a durable metablock names another one:
// the file as it is on disk opens at every moment. Here two extents of live blocks and then a third, the one written
// into, are emptied by deletions; the next block that does not fit takes the first of them, and the file, copied
// before any further index write, still holds the extent that its newest metablock names as the one written into.
TEST(LogSerializerTest, AnEmptiedActiveExtentStaysUntilAMetablockNamesAnother) {
  constexpr block_id_t per_extent = 16;
  test_support::temp_dir_t copy;
  run_with_disk([&](disk_env_t *env) {
    create_store(env, "db", log_serializer_on_disk_static_config_t{BLOCK_SER_SIZE, per_extent * BLOCK_SER_SIZE});
    store_t store(env, "db");
    store_t::changes_t fill, deletions;
    for (block_id_t id = 0; id < 2 * per_extent; ++id) {
      (id < per_extent ? fill : deletions)[id] = 1;
    }
    store.apply(fill);
    store.apply(deletions);
    for (uint64_t version = 1; version <= per_extent; ++version) store.apply({{2 * per_extent, version}});
    for (block_id_t id = 0; id <= 2 * per_extent; ++id) deletions[id] = std::nullopt;
    store.apply(deletions);
    const std::vector<block_token_t> unindexed = store.write_images({{0, 2}});
    std::filesystem::copy_file(env->path("db"), copy.path() + "/db");
  });
  const test_support::child_result_t reopened = test_support::run_in_child([&] {
    run_with_disk_in(copy.path(), [](disk_env_t *env) {
      store_t store(env, "db");
      fprintf(stderr, "opened, block 0 %s\n", store.read_version(0).has_value() ? "present" : "deleted");
    });
  });
  EXPECT_TRUE(reopened.exited && reopened.exit_code == 0) << reopened.err;
  EXPECT_NE(std::string::npos, reopened.err.find("opened, block 0 deleted")) << reopened.err;
}

// Ids far apart, up to the last of each range, keep their own blocks, and opening the store does not walk every id
// below the highest.
TEST(LogSerializerTest, HighIdsKeepTheirOwnBlocksAcrossReopen) {
  const block_id_t last = (block_id_t(1) << 32) - 1;
  const std::vector<block_id_t> ids = {7, last - 16384 * 9, last, FIRST_AUX_BLOCK_ID + 7, FIRST_AUX_BLOCK_ID + last};
  run_with_disk([&](disk_env_t *env) {
    create_store(env, "db");
    {
      store_t store(env, "db");
      store_t::changes_t changes;
      for (size_t i = 0; i < ids.size(); ++i) changes[ids[i]] = i + 1;
      store.apply(changes);
    }
    store_t store(env, "db");
    EXPECT_EQ(last + 1, store.ser.end_block_id());
    EXPECT_EQ(FIRST_AUX_BLOCK_ID + last + 1, store.ser.end_aux_block_id());
    for (size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "block " << ids[i]);
      EXPECT_EQ(std::optional<uint64_t>(i + 1), store.read_version(ids[i]));
    }
    EXPECT_TRUE(store.ser.is_block_deleted(8));
    EXPECT_TRUE(store.ser.is_block_deleted(last - 1));
    EXPECT_TRUE(store.ser.is_block_deleted(last + 8));
  });
}

// ---- Index writes: durability, visibility and order.

TEST(LogSerializerTest, IndexWriteWithoutOpsWritesMetablock) {
  run_with_disk([](disk_env_t *env) {
    create_store(env, "db");
    store_t store(env, "db");
    for (int64_t expected = 2; expected < 12; ++expected) {
      store.index_write({});
      // Around the ring of slots more than once.
      EXPECT_EQ(expected, newest_sequence(env->path("db")));
    }
  });
}

TEST(LogSerializerTest, BackToBackIndexWritesOverlapAndKeepMetablockOrder) {
  run_with_disk([](disk_env_t *env) {
    create_store(env, "db");
    store_t store(env, "db");
    std::vector<block_token_t> tokens = store.write_images({{1, 1}, {2, 1}});
    const int64_t sequence_before = newest_sequence(env->path("db"));

    // Both places in line are taken in issue order before either write starts.
    new_mutex_in_line_t first_acq(&store.index_mutex);
    new_mutex_in_line_t second_acq(&store.index_mutex);
    bool first_returned = false;
    bool second_reflected = false;
    bool first_returned_at_second_reflect = true;
    bool second_visible_at_reflect = false;
    cond_t first_done, second_done;

    coro_t::spawn_sometime([&] {
      first_acq.acq_signal()->wait_lazily_unordered();
      store.ser.index_write(&first_acq, [] {}, {index_write_op_t(1, tokens[0])});
      first_returned = true;
      first_done.pulse();
    });
    coro_t::spawn_sometime([&] {
      second_acq.acq_signal()->wait_lazily_unordered();
      store.ser.index_write(&second_acq,
                            [&] {
                              second_reflected = true;
                              first_returned_at_second_reflect = first_returned;
                              block_token_t seen = store.ser.index_read(2);
                              second_visible_at_reflect = seen.has() && seen->offset() == tokens[1]->offset() &&
                                                          !store.ser.is_block_deleted(2) &&
                                                          store.ser.end_block_id() == 3;
                            },
                            {index_write_op_t(2, tokens[1])});
      second_done.pulse();
    });
    first_done.wait_lazily_unordered();
    second_done.wait_lazily_unordered();

    EXPECT_TRUE(second_reflected);
    // The second write applied its ops while the first was still waiting for its metablock.
    EXPECT_FALSE(first_returned_at_second_reflect);
    EXPECT_TRUE(second_visible_at_reflect);

    // The metablocks written since go in issue order: the newest holds both writes, and one written before it
    // (the first's own, when the second's did not take its place) was captured before the second's ops.
    std::map<int64_t, slot_t> slots = valid_slots(env->path("db"));
    ASSERT_GT(slots.rbegin()->first, sequence_before);
    EXPECT_TRUE(inline_entries_hold(slots.rbegin()->second, 1));
    EXPECT_TRUE(inline_entries_hold(slots.rbegin()->second, 2));
    for (const auto &[sequence, slot] : slots) {
      if (sequence > sequence_before && sequence < slots.rbegin()->first) {
        EXPECT_TRUE(inline_entries_hold(slot, 1));
        EXPECT_FALSE(inline_entries_hold(slot, 2));
      }
    }
  });
}

TEST(LogSerializerTest, OlderHeaderIsMigratedByTheFirstIndexWrite) {
  run_with_disk([](disk_env_t *env) {
    const std::string path = env->path("db");
    create_store(env, "db");
    const std::string config_before = read_file_bytes(path, 32, 16);
    write_file_bytes(path, 16, std::string("1.13\0\0\0\0\0\0\0\0\0\0\0\0", 16));

    store_t store(env, "db");
    EXPECT_EQ(std::string("1.13\0", 5), read_file_bytes(path, 16, 5));
    store.index_write({});
    EXPECT_EQ(std::string("2.2\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), read_file_bytes(path, 16, 16));
    EXPECT_EQ(config_before, read_file_bytes(path, 32, 16));
    EXPECT_EQ(std::string("Quillmoor\0", 10), read_file_bytes(path, 0, 10));
  });
}

// ---- Shutdown waits for tokens.

TEST(LogSerializerTest, DestructionWaitsForHeldTokens) {
  // The last reference goes on the store's home thread, or on another thread (through a message home).
  for (bool on_other_thread : {false, true}) {
    SCOPED_TRACE(on_other_thread ? "released on another thread" : "released on the home thread");
    run_with_disk(
        [&](disk_env_t *env) {
          create_store(env, "db");
          auto store = std::make_unique<store_t>(env, "db");
          store->apply({{7, 1}});
          block_token_t held = store->ser.index_read(7);
          ASSERT_TRUE(held.has());

          std::atomic<bool> destroying(false), released(false);
          cond_t holder_done;
          const threadnum_t other = on_other_thread ? 1 : get_thread_id();
          coro_t::spawn_sometime([&, token = std::move(held)]() mutable {
            {
              on_thread_t there(other);
              while (!destroying.load()) coro_t::yield();
              for (int i = 0; i < 200; ++i) coro_t::yield();
              released.store(true);
              token.reset();
            }
            holder_done.pulse();
          });
          destroying.store(true);
          store.reset();
          EXPECT_TRUE(released.load());
          holder_done.wait_lazily_unordered();
        },
        2);
  }
}

// Tokens dropped on another thread in one go travel home together (one message, not one each), those dropped
// after the message left follow in the next, and the store's destruction waits for both.
TEST(LogSerializerTest, TokensReleasedTogetherElsewhereGoHomeTogether) {
  constexpr int count = 200;
  run_with_disk(
      [&](disk_env_t *env) {
        create_store(env, "db");
        auto store = std::make_unique<store_t>(env, "db");
        store_t::changes_t changes;
        for (block_id_t id = 1; id <= count; ++id) changes[id] = 1;
        store->apply(changes);
        // A second version of every block: the index no longer names the first, so only the tokens keep it.
        std::vector<block_token_t> tokens;
        for (block_id_t id = 1; id <= count; ++id) tokens.push_back(store->ser.index_read(id));
        for (block_id_t id = 1; id <= count; ++id) changes[id] = 2;
        store->apply(changes);

        work_counts::counting = true;
        const int64_t messages_before = work_counts::total(work_counts::count_t::thread_messages);
        {
          on_thread_t there(1);
          for (int i = 0; i < count / 2; ++i) tokens[i].reset();
          coro_t::yield();
          for (int i = count / 2; i < count; ++i) tokens[i].reset();
        }
        store.reset();
        const int64_t messages = work_counts::total(work_counts::count_t::thread_messages) - messages_before;
        work_counts::counting = false;
        EXPECT_LT(messages, count / 4) << "one message per released token";
      },
      2);
}

// ---- Files that are refused, each in a child process that the refusal ends.

struct refusal_case_t {
  const char *name;
  std::function<void(const std::string &path)> spoil;
  bool user_error;  // ends with exit status 1; otherwise a crash report
  std::string message;
};

std::string u64_bytes(uint64_t value) { return std::string(reinterpret_cast<const char *>(&value), 8); }

void set_format_version(std::string *bytes, uint32_t version) { memcpy(&(*bytes)[8], &version, 4); }

TEST(LogSerializerTest, RefusesBadFiles) {
  const std::vector<refusal_case_t> cases = {
      {"foreign file", [](const std::string &path) { write_file_bytes(path, 0, std::string(4096, 'x')); }, true,
       "This doesn't appear to be a Quillmoor data file."},
      {"name without its NUL", [](const std::string &path) { write_file_bytes(path, 9, "!"); }, true,
       "This doesn't appear to be a Quillmoor data file."},
      {"wrong header version", [](const std::string &path) { write_file_bytes(path, 16, std::string("2.20\0", 5)); },
       true,
       "File version is incorrect. This file was created with Quillmoor's serializer version 2.20, but you are "
       "trying to read it with version 2.2."},
      {"extent size zero", [](const std::string &path) { write_file_bytes(path, 40, std::string(8, '\0')); }, false,
       "The data file's static header gives an invalid extent size (0)."},
      {"extent size not a multiple of 512",
       [](const std::string &path) { write_file_bytes(path, 40, u64_bytes(2097153)); }, false,
       "Guarantee failed: [divides(512, extent_size)] "},
      {"block size beyond the extent", [](const std::string &path) { write_file_bytes(path, 32, u64_bytes(1 << 30)); },
       false, "The data file's static header gives an invalid block size (1073741824)."},
      {"no valid metablock",
       [](const std::string &path) { write_file_bytes(path, SLOT_SIZE, std::string(SLOT_SIZE * SLOT_COUNT, '\0')); },
       false, "Guarantee failed: [metablock_found] Could not find any valid metablock."},
      {"torn only metablock", [](const std::string &path) { write_file_bytes(path, SLOT_SIZE + 100, "torn"); }, false,
       "Could not find any valid metablock."},
      {"unknown metablock version",
       [](const std::string &path) { rewrite_slot(path, 0, [](std::string *b) { set_format_version(b, 9); }); }, true,
       "Data version not recognized. Is the data directory from a newer version of Quillmoor? (version on disk: 9)"},
      {"metablock of the oldest format",
       [](const std::string &path) { rewrite_slot(path, 0, [](std::string *b) { set_format_version(b, 0); }); }, true,
       "Data directory is from version 1.13 of Quillmoor, which is no longer supported."},
  };
  for (const refusal_case_t &c : cases) {
    SCOPED_TRACE(c.name);
    test_support::temp_dir_t dir;
    test_support::child_result_t result = test_support::run_in_child([&] {
      run_with_disk_in(dir.path(), [&](disk_env_t *env) {
        create_store(env, "db");
        c.spoil(env->path("db"));
        store_t store(env, "db");
        fprintf(stderr, "opened\n");
      });
    });
    const std::string output = result.out + result.err;
    EXPECT_EQ(std::string::npos, output.find("opened\n")) << output;
    EXPECT_NE(std::string::npos, output.find(c.message)) << output;
    if (c.user_error) {
      EXPECT_TRUE(result.exited) << output;
      EXPECT_EQ(1, result.exit_code) << output;
    } else {
      EXPECT_TRUE(result.crashed()) << output;
    }
  }
}

// ---- Garbage collection under rewrites.

TEST(LogSerializerTest, GarbageCollectionBoundsFileWhileReadsRace) {
  run_with_disk([](disk_env_t *env) {
    const std::string path = env->path("db");
    create_store(env, "db");
    store_t store(env, "db");
    constexpr block_id_t BLOCKS = 128;
    constexpr uint64_t ROUNDS = 120;  // about 60 MiB of block images in all

    std::map<block_id_t, uint64_t> newest;
    bool writing = true;
    int bad_reads = 0;
    int64_t reads = 0;
    cond_t reader_done;
    coro_t::spawn_sometime([&] {
      // Reads race the writes and the collector: every image read is a whole image of its id, never older than
      // the version the index held when the read began.
      for (block_id_t id = 0; writing; id = (id + 37) % BLOCKS) {
        auto it = newest.find(id);
        const uint64_t at_least = it == newest.end() ? 0 : it->second;
        block_token_t token = store.ser.index_read(id);
        if (!token.has()) {
          coro_t::yield();
          continue;
        }
        std::optional<uint64_t> version =
            block_version(store.ser.block_read(token, store.account.get()), id, BLOCK_SER_SIZE);
        if (!version.has_value() || *version < at_least)
          ++bad_reads;
        ++reads;
      }
      reader_done.pulse();
    });

    int64_t largest_file = 0;
    for (uint64_t round = 1; round <= ROUNDS; ++round) {
      for (block_id_t first = 0; first < BLOCKS; first += 32) {
        store_t::changes_t changes;
        for (block_id_t id = first; id < first + 32; ++id) changes[id] = round;
        store.apply(changes);
        for (block_id_t id = first; id < first + 32; ++id) newest[id] = round;
      }
      largest_file = std::max<int64_t>(largest_file, std::filesystem::file_size(path));
    }
    writing = false;
    reader_done.wait_lazily_unordered();

    EXPECT_EQ(0, bad_reads);
    EXPECT_GT(reads, 0);
    // 512 KiB of live blocks, about 60 MiB written: without collection the file would hold all of it.
    EXPECT_LT(largest_file, 24 * 1024 * 1024);
    for (block_id_t id = 0; id < BLOCKS; ++id) EXPECT_EQ(ROUNDS, store.read_version(id)) << id;
  });
}

TEST(LogSerializerTest, LbaCollectionWritesItsMetablockThroughTheStore) {
  run_with_disk([](disk_env_t *env) {
    create_store(env, "db");
    model_t model;
    constexpr block_id_t BLOCKS = 64;
    {
      store_t store(env, "db");
      store_t::changes_t changes;
      for (block_id_t id = 0; id < BLOCKS; ++id) changes[id] = 1;
      store.apply(changes);
      model.apply(changes);

      // Recency changes alone fill each shard's LBA extents until collecting a shard pays; the collection runs
      // beside the index writes and commits with a metablock of its own, in the order of theirs.
      bool collection_seen = false;
      uint64_t recency = 2;
      for (int write = 0; write < 400; ++write) {
        std::vector<index_write_op_t> ops;
        for (int i = 0; i < 1000; ++i, ++recency) {
          const block_id_t id = recency % BLOCKS;
          ops.emplace_back(id, std::nullopt, repli_timestamp_t{recency});
          model.recencies[id] = recency;
        }
        new_mutex_in_line_t acq(&store.index_mutex);
        acq.acq_signal()->wait_lazily_unordered();
        store.ser.index_write(
            &acq, [&] { collection_seen |= store.ser.is_gc_active(); }, ops);
      }
      EXPECT_TRUE(collection_seen);
      expect_store_holds(&store, model);
    }
    store_t store(env, "db");
    expect_store_holds(&store, model);
  });
}

}  // namespace log_serializer_test
}  // namespace
