// Blobs: the geometry of references and trees on its own, then blobs over a real cache on a log store (on another
// thread): growing from inline to trees of one and two levels and shrinking back, range reads and writes checked
// against a string, clearing, whether a whole read would wait, snapshots of the block that holds a reference, growth
// after a whole-value write, and serialize_onto_blob.

#include "buffer_cache/blob.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/archive/archive.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "buffer_cache/serialize_onto_blob.hpp"
#include "core/concurrency/pmap.hpp"
#include "serializer/serializer.hpp"
#include "support/child_process.hpp"

namespace {
namespace blob_test {

using serializer_test::disk_env_t;
using serializer_test::run_with_disk;

constexpr int MAXREFLEN = 251;
const block_size_t BLOCK_SIZE = block_size_t::make_from_ser(cache_test::BLOCK_SER_SIZE);
constexpr int64_t LEAF = cache_test::BLOCK_VALUE_SIZE - 4;  // 4084
constexpr int64_t IDS_PER_NODE = LEAF / 8;                  // 510

// A reference slot of maxreflen bytes holding a small value of length n.
std::vector<char> small_ref(int maxreflen, int n) {
  std::vector<char> ref(maxreflen, 0);
  if (maxreflen < 256) {
    ref[0] = static_cast<char>(n);
  } else {
    const uint16_t field = static_cast<uint16_t>(n);
    memcpy(ref.data(), &field, 2);
  }
  return ref;
}

// A reference slot holding the header of a big value of the given length.
std::vector<char> big_ref(int maxreflen, int64_t length) {
  std::vector<char> ref = small_ref(maxreflen, maxreflen);
  memcpy(ref.data() + blob::small_size_field_size(maxreflen), &length, sizeof(length));
  return ref;
}

std::string pattern(std::mt19937 *rng, int64_t n) {
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>((*rng)() & 0xff);
  return s;
}

TEST(BlobGeometry, FieldSizesStepsAndLongestValues) {
  EXPECT_EQ(1, blob::small_size_field_size(251));
  EXPECT_EQ(1, blob::small_size_field_size(255));
  EXPECT_EQ(2, blob::small_size_field_size(256));
  EXPECT_EQ(9, blob::block_ids_offset(251));
  EXPECT_EQ(10, blob::block_ids_offset(300));
  EXPECT_EQ(4084, blob::leaf_size(BLOCK_SIZE));
  EXPECT_EQ(4084, blob::internal_node_bytesize(BLOCK_SIZE));

  struct step_case_t {
    int levels;
    int64_t step;
  };
  for (const step_case_t &c : {step_case_t{1, LEAF}, step_case_t{2, LEAF * IDS_PER_NODE},
                               step_case_t{3, LEAF * IDS_PER_NODE * IDS_PER_NODE}}) {
    EXPECT_EQ(c.step, blob::stepsize(BLOCK_SIZE, c.levels)) << c.levels;
  }

  struct end_case_t {
    int maxreflen;
    int levels;
    int64_t max_end;
  };
  // 30 ids fit a 251-byte reference, 36 a 300-byte one.
  for (const end_case_t &c :
       {end_case_t{251, 0, 250}, end_case_t{251, 1, 122520}, end_case_t{251, 2, 30 * IDS_PER_NODE * LEAF},
        end_case_t{300, 0, 298}, end_case_t{300, 1, 36 * LEAF}, end_case_t{17, 1, LEAF}}) {
    EXPECT_EQ(c.max_end, blob::max_end_offset(BLOCK_SIZE, c.levels, c.maxreflen)) << c.maxreflen << " " << c.levels;
  }
}

TEST(BlobGeometry, ReferenceSizesAndLevels) {
  struct case_t {
    int maxreflen;
    bool big;
    int64_t length;
    int refsize;
    int levels;
  };
  const case_t cases[] = {
      {251, false, 0, 1, 0},
      {251, false, 250, 251, 0},
      {251, true, 251, 17, 1},
      {251, true, LEAF, 17, 1},
      {251, true, LEAF + 1, 25, 1},
      {251, true, 122520, 249, 1},
      {251, true, 122521, 17, 2},
      {251, true, 30 * IDS_PER_NODE * LEAF, 249, 2},
      {251, true, 30 * IDS_PER_NODE * LEAF + 1, 17, 3},
      {300, false, 298, 300, 0},
      {300, true, 299, 18, 1},
      {300, true, 36 * LEAF + 1, 18, 2},
  };
  for (const case_t &c : cases) {
    std::vector<char> ref = c.big ? big_ref(c.maxreflen, c.length) : small_ref(c.maxreflen, c.length);
    const blob::ref_info_t info = blob::ref_info(BLOCK_SIZE, ref.data(), c.maxreflen);
    EXPECT_EQ(c.refsize, info.refsize) << c.maxreflen << " " << c.length;
    EXPECT_EQ(c.levels, info.levels) << c.maxreflen << " " << c.length;
    EXPECT_EQ(c.refsize, blob::ref_size(BLOCK_SIZE, ref.data(), c.maxreflen));
    blob_t view(BLOCK_SIZE, ref.data(), c.maxreflen);
    EXPECT_EQ(c.length, view.value_size());
    EXPECT_EQ(c.refsize, view.ref_size(BLOCK_SIZE));
  }
}

TEST(BlobGeometry, ReferenceFitsOnlyWhenTheDataHoldsAllOfIt) {
  struct case_t {
    int maxreflen;
    bool big;
    int64_t length;
    int data_length;
    bool fits;
  };
  const case_t cases[] = {
      {251, false, 0, 0, false},  {251, false, 0, 1, true},     {251, false, 5, 5, false},
      {251, false, 5, 6, true},   {251, true, 300, 8, false},   {251, true, 300, 16, false},
      {251, true, 300, 17, true}, {251, true, 5000, 24, false}, {251, true, 5000, 25, true},
      {300, false, 0, 1, false},  {300, false, 0, 2, true},     {251, false, 3, -1, false},
  };
  for (const case_t &c : cases) {
    std::vector<char> ref = c.big ? big_ref(c.maxreflen, c.length) : small_ref(c.maxreflen, c.length);
    EXPECT_EQ(c.fits, blob::ref_fits(BLOCK_SIZE, c.data_length, ref.data(), c.maxreflen))
        << c.maxreflen << " " << c.length << " " << c.data_length;
  }
}

TEST(BlobGeometry, SlotsThatCannotHoldTheirIdsOrLeavesAreRejected) {
  struct case_t {
    int maxreflen;
    const char *text;
  };
  const case_t cases[] = {
      {16,
       "Guarantee failed: [maxreflen >= blob::block_ids_offset(maxreflen) + "
       "static_cast<int>(sizeof(block_id_t))]"},
      {4085, "Guarantee failed: [maxreflen <= blob::leaf_size(block_size)]"},
  };
  for (const case_t &c : cases) {
    test_support::child_result_t res = test_support::run_in_child([&] {
      std::vector<char> ref(c.maxreflen + 8, 0);
      blob_t view(BLOCK_SIZE, ref.data(), c.maxreflen);
    });
    EXPECT_TRUE(res.crashed()) << c.maxreflen;
    EXPECT_NE(std::string::npos, res.err.find(c.text)) << res.err;
  }
  std::vector<char> ref(17, 0);
  blob_t smallest(BLOCK_SIZE, ref.data(), 17);
  EXPECT_EQ(0, smallest.value_size());
}

// A blob whose reference sits at the start of one normal block (the root) of a cache.
class blob_env_t {
 public:
  explicit blob_env_t(cache_t *cache) : cache_(cache), conn_(cache) {
    txn_t txn(&conn_, write_durability_t::soft, 1);
    buf_lock_t root(buf_parent_t(&txn), alt_create);
    root_id_ = root.block_id();
    buf_writer_t writer(&root);
    memset(writer.get_data_write(), 0, cache->max_block_size().value());
  }

  // Runs fn on the blob in a write transaction that holds the root for write.
  void write(const std::function<void(blob_t *, buf_lock_t *)> &fn,
             write_durability_t durability = write_durability_t::soft) {
    txn_t txn(&conn_, durability, 4);
    buf_lock_t root(buf_parent_t(&txn), root_id_, access_t::write);
    buf_writer_t writer(&root);
    blob_t blob(cache_->max_block_size(), static_cast<char *>(writer.get_data_write()), MAXREFLEN);
    fn(&blob, &root);
  }

  // Grows the blob by the bytes and writes them there, in one transaction.
  void append(const std::string &bytes, write_durability_t durability = write_durability_t::soft) {
    write(
        [&](blob_t *blob, buf_lock_t *root) {
          const int64_t old_length = blob->value_size();
          blob->grow_at_end(buf_parent_t(root), bytes.size());
          blob->write_from_string(bytes, buf_parent_t(root), old_length);
        },
        durability);
  }

  // Replaces the value with the bytes through serialize_onto_blob.
  void serialize(const std::string &bytes, write_durability_t durability = write_durability_t::soft) {
    write(
        [&](blob_t *blob, buf_lock_t *root) {
          write_message_t wm;
          wm.append(bytes.data(), bytes.size());
          serialize_onto_blob(buf_parent_t(root), blob, wm);
        },
        durability);
  }

  // The reference as the block that holds it has it.
  static std::vector<char> ref_in(buf_lock_t *root) {
    buf_reader_t reader(root);
    const char *data = static_cast<const char *>(reader.get_data_read());
    return std::vector<char>(data, data + MAXREFLEN);
  }

  // The reference as it is stored.
  std::vector<char> ref() {
    txn_t txn(&conn_, read_access);
    buf_lock_t root(buf_parent_t(&txn), root_id_, access_t::read);
    return ref_in(&root);
  }

  blob::ref_info_t info() {
    std::vector<char> r = ref();
    return blob::ref_info(cache_->max_block_size(), r.data(), MAXREFLEN);
  }

  int64_t value_size() {
    std::vector<char> r = ref();
    return blob_t(cache_->max_block_size(), r.data(), MAXREFLEN).value_size();
  }

  // The bytes of [offset, offset + size) read in a read transaction; the sizes of the pieces go to pieces_out.
  std::string read(int64_t offset, int64_t size, std::vector<int64_t> *pieces_out = nullptr) {
    txn_t txn(&conn_, read_access);
    buf_lock_t root(buf_parent_t(&txn), root_id_, access_t::read);
    std::vector<char> r = ref_in(&root);
    blob_t blob(cache_->max_block_size(), r.data(), MAXREFLEN);
    return read_pieces(&blob, buf_parent_t(&root), offset, size, pieces_out);
  }

  // The whole value as read_all streams it, in a read transaction.
  std::string read_all() {
    txn_t txn(&conn_, read_access);
    buf_lock_t root(buf_parent_t(&txn), root_id_, access_t::read);
    std::vector<char> r = ref_in(&root);
    blob_t blob(cache_->max_block_size(), r.data(), MAXREFLEN);
    return read_all_of(&blob, buf_parent_t(&root));
  }

  static std::string read_all_of(blob_t *blob, buf_parent_t parent) {
    std::string out(blob->value_size(), '\0');
    blob->read_all(parent, [&](read_stream_t *stream) {
      EXPECT_EQ(static_cast<int64_t>(out.size()), force_read(stream, out.data(), out.size()));
      char past;
      EXPECT_EQ(0, stream->read(&past, 1));
    });
    return out;
  }

  static std::string read_pieces(blob_t *blob, buf_parent_t parent, int64_t offset, int64_t size,
                                 std::vector<int64_t> *pieces_out = nullptr) {
    buffer_group_t group;
    blob_acquisition_t acq;
    blob->expose_region(parent, access_t::read, offset, size, &group, &acq);
    std::string out;
    for (size_t i = 0; i < group.num_buffers(); ++i) {
      out.append(static_cast<const char *>(group.get_buffer(i).data), group.get_buffer(i).size);
      if (pieces_out != nullptr)
        pieces_out->push_back(group.get_buffer(i).size);
    }
    return out;
  }

  block_id_t root_id() const { return root_id_; }
  cache_connection_t *conn() { return &conn_; }

 private:
  cache_t *cache_;
  cache_connection_t conn_;
  block_id_t root_id_;
};

// The aux blocks the store has an image of; call it once the last change is durable.
int64_t stored_aux_blocks(serializer_t *serializer) {
  on_thread_t thread_switcher(serializer->home_thread());
  int64_t count = 0;
  for (block_id_t id = FIRST_AUX_BLOCK_ID; id < serializer->end_aux_block_id(); ++id) {
    if (!serializer->is_block_deleted(id))
      ++count;
  }
  return count;
}

// Checks the whole value and a few ranges of it against the model.
void check_against(blob_env_t *env, const std::string &model, std::mt19937 *rng) {
  ASSERT_EQ(static_cast<int64_t>(model.size()), env->value_size());
  ASSERT_EQ(model, env->read(0, model.size()));
  ASSERT_EQ(model, env->read_all());
  for (int n = 0; n < 4 && !model.empty(); ++n) {
    const int64_t offset = (*rng)() % model.size();
    const int64_t size = (*rng)() % (model.size() - offset + 1);
    ASSERT_EQ(model.substr(offset, size), env->read(offset, size)) << offset << " " << size;
  }
}

// Runs the body over a cache on a new store file, the store on a thread of its own.
void run_over_cache(const std::function<void(cache_test::cache_env_t *)> &body,
                    const cache_test::cache_options_t &options = cache_test::cache_options_t()) {
  run_with_disk(
      [&](disk_env_t *disk) {
        cache_test::cache_env_t cache_env(disk, options);
        body(&cache_env);
      },
      2);
}

TEST(BlobCache, GrowsFromInlineToTwoLevelsAndShrinksBack) {
  run_over_cache([](cache_test::cache_env_t *cache_env) {
    blob_env_t env(cache_env->cache());
    std::mt19937 rng(7);
    std::string model;
    struct step_t {
      int64_t length;
      int levels;
      int refsize;
    };
    const step_t steps[] = {
        {100, 0, 101},   {250, 0, 251},   {251, 1, 17},    {4084, 1, 17},    {4085, 1, 25}, {122520, 1, 249},
        {122521, 2, 17}, {300000, 2, 17}, {122521, 2, 17}, {122520, 1, 249}, {5000, 1, 25}, {251, 1, 17},
        {250, 0, 251},   {10, 0, 11},     {300000, 2, 17}, {100, 0, 101},    {0, 0, 1},
    };
    for (const step_t &s : steps) {
      const int64_t old_length = model.size();
      if (s.length > old_length) {
        const std::string added = pattern(&rng, s.length - old_length);
        env.append(added);
        model += added;
      } else {
        env.write(
            [&](blob_t *blob, buf_lock_t *root) { blob->shrink_at_end(buf_parent_t(root), old_length - s.length); });
        model.resize(s.length);
      }
      const blob::ref_info_t info = env.info();
      EXPECT_EQ(s.levels, info.levels) << s.length;
      EXPECT_EQ(s.refsize, info.refsize) << s.length;
      check_against(&env, model, &rng);
    }
    // A durable no-op commit behind them: every block the steps freed is gone from the store.
    env.write([](blob_t *, buf_lock_t *) {}, write_durability_t::hard);
    EXPECT_EQ(0, stored_aux_blocks(cache_env->serializer()));
  });
}

// Several blobs on one cache, each changed by its own coroutine with random growth, shrinking and range writes
// under a memory budget small enough that leaves are evicted and read again.
TEST(BlobCache, RandomRangeWritesAndReadsMatchTheModel) {
  cache_test::cache_options_t options;
  options.budget = 48 * 4096;
  run_over_cache(
      [](cache_test::cache_env_t *cache_env) {
        constexpr int BLOBS = 4;
        pmap(0, BLOBS, [&](int64_t b) {
          blob_env_t env(cache_env->cache());
          std::mt19937 rng(100 + b);
          std::string model;
          for (int n = 0; n < 40; ++n) {
            const int op = rng() % 3;
            if (op == 0 || model.empty()) {
              // Lengths that cross the inline limit, a leaf, and the one-level limit.
              const int64_t limits[] = {200, 3 * LEAF, 122520 + 2 * LEAF};
              const int64_t grow = rng() % limits[rng() % 3] + 1;
              const int64_t old_length = model.size();
              env.write([&](blob_t *blob, buf_lock_t *root) { blob->grow_at_end(buf_parent_t(root), grow); });
              // Only what is written has a defined value.
              const std::string added = pattern(&rng, grow);
              env.write([&](blob_t *blob, buf_lock_t *root) {
                blob->write_from_string(added, buf_parent_t(root), old_length);
              });
              model += added;
            } else if (op == 1) {
              const int64_t shrink = rng() % (model.size() + 1);
              env.write([&](blob_t *blob, buf_lock_t *root) { blob->shrink_at_end(buf_parent_t(root), shrink); });
              model.resize(model.size() - shrink);
            } else {
              const int64_t offset = rng() % model.size();
              const int64_t size = rng() % std::min<int64_t>(model.size() - offset + 1, 3 * LEAF);
              const std::string bytes = pattern(&rng, size);
              env.write(
                  [&](blob_t *blob, buf_lock_t *root) { blob->write_from_string(bytes, buf_parent_t(root), offset); });
              model.replace(offset, size, bytes);
            }
            check_against(&env, model, &rng);
          }
          env.write([](blob_t *blob, buf_lock_t *root) { blob->clear(buf_parent_t(root)); });
        });
      },
      options);
}

TEST(BlobCache, ExposingTheMiddleGivesOnePiecePerTouchedLeaf) {
  run_over_cache([](cache_test::cache_env_t *cache_env) {
    blob_env_t env(cache_env->cache());
    std::mt19937 rng(3);
    const std::string value = pattern(&rng, 6 * LEAF);
    env.append(value);
    struct case_t {
      int64_t offset;
      int64_t size;
      std::vector<int64_t> pieces;
    };
    const case_t cases[] = {
        {2 * LEAF + 100, 5000, {LEAF - 100, 5000 - (LEAF - 100)}},
        {LEAF, LEAF, {LEAF}},
        {LEAF - 1, LEAF + 2, {1, LEAF, 1}},
        {10, 20, {20}},
        {3 * LEAF, 0, {}},
    };
    for (const case_t &c : cases) {
      std::vector<int64_t> pieces;
      EXPECT_EQ(value.substr(c.offset, c.size), env.read(c.offset, c.size, &pieces)) << c.offset;
      EXPECT_EQ(c.pieces, pieces) << c.offset;
    }
  });
}

TEST(BlobCache, ClearingFreesEveryBlockAndLeavesAnEmptySmallBlob) {
  run_over_cache([](cache_test::cache_env_t *cache_env) {
    blob_env_t env(cache_env->cache());
    std::mt19937 rng(5);
    struct case_t {
      int64_t length;
      int64_t blocks;  // leaves and internal blocks of the tree
    };
    // An empty blob grown past the inline limit gets exactly the blocks its tree needs.
    for (const case_t &c : {case_t{300, 1}, case_t{3 * LEAF + 1, 4}, case_t{122521, 31 + 1}}) {
      const std::string value = pattern(&rng, c.length);
      env.serialize(value, write_durability_t::hard);
      EXPECT_EQ(c.blocks, stored_aux_blocks(cache_env->serializer())) << c.length;
      EXPECT_EQ(value, env.read(0, c.length));

      env.write([&](blob_t *blob, buf_lock_t *root) { blob->clear(buf_parent_t(root)); }, write_durability_t::hard);
      EXPECT_EQ(0, stored_aux_blocks(cache_env->serializer())) << c.length;
      EXPECT_EQ(0, env.value_size());
      EXPECT_EQ(1, env.info().refsize);
      EXPECT_EQ(0, env.info().levels);
    }
  });
}

// A reference or tree read back spoilt: reading or clearing the value stops at the first block that could not be
// part of it, never reads outside the tree or sizes anything by the length alone.
TEST(BlobCache, SpoiltReferencesStopAtTheirFirstImpossibleBlock) {
  struct case_t {
    const char *name;
    std::function<void(std::vector<char> *ref)> spoil;
    bool clear;  // clear the value instead of reading it
    std::string message;
  };
  auto set_length = [](std::vector<char> *ref, int64_t length) { memcpy(ref->data() + 1, &length, 8); };
  auto set_top_id = [](std::vector<char> *ref, block_id_t id) { memcpy(ref->data() + 9, &id, 8); };
  const std::vector<case_t> cases = {
      // 300000 bytes take one internal block over 74 leaves. A longer length claims leaves past the last one,
      // whose ids in the internal block are the undefined bytes of a new block: which check meets them first
      // depends on those bytes.
      {"a length past the last leaf", [&](std::vector<char> *ref) { set_length(ref, 400000); }, false,
       "Guarantee failed: ["},
      {"a length past the last leaf, cleared", [&](std::vector<char> *ref) { set_length(ref, 400000); }, true,
       "Guarantee failed: ["},
      // A length of a taller tree takes the internal block and its leaves for nodes one level higher.
      {"a length of a taller tree", [&](std::vector<char> *ref) { set_length(ref, 300000 * 1000); }, false,
       "of a blob holds no blob internal node."},
      {"a length of 2^50", [&](std::vector<char> *ref) { set_length(ref, int64_t(1) << 50); }, false,
       "of a blob holds no blob internal node."},
      {"a length of 2^50, cleared", [&](std::vector<char> *ref) { set_length(ref, int64_t(1) << 50); }, true,
       "of a blob holds no blob internal node."},
      {"block 0 at the top", [&](std::vector<char> *ref) { set_top_id(ref, 0); }, false,
       "A blob names block 0 as one of its blocks, which are aux blocks."},
      {"block 0 at the top, cleared", [&](std::vector<char> *ref) { set_top_id(ref, 0); }, true,
       "A blob names block 0 as one of its blocks, which are aux blocks."},
      {"a leaf at the top", [&](std::vector<char> *ref) { set_top_id(ref, FIRST_AUX_BLOCK_ID + 1); }, false,
       "Block 9223372036854775809 of a blob holds no blob internal node."},
      {"an aux block the store has no image of",
       [&](std::vector<char> *ref) { set_top_id(ref, FIRST_AUX_BLOCK_ID + 100000); }, false,
       "Guarantee failed: [token.has()]"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::child_result_t r = test_support::run_in_child([&] {
      run_over_cache([&](cache_test::cache_env_t *cache_env) {
        blob_env_t env(cache_env->cache());
        std::mt19937 rng(3);
        env.serialize(pattern(&rng, 300000), write_durability_t::hard);
        env.write([&](blob_t *, buf_lock_t *root) {
          buf_writer_t writer(root);
          char *data = static_cast<char *>(writer.get_data_write());
          std::vector<char> ref(data, data + MAXREFLEN);
          c.spoil(&ref);
          memcpy(data, ref.data(), MAXREFLEN);
        });
        if (c.clear) {
          env.write([](blob_t *blob, buf_lock_t *root) { blob->clear(buf_parent_t(root)); });
        } else {
          env.read(0, env.value_size());
        }
        fprintf(stderr, "read\n");
      });
    });
    EXPECT_TRUE(r.crashed()) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
}

// A whole-value write leaves the last leaf only as long as its content; growing the blob afterwards must extend
// that leaf before its new bytes can be read.
TEST(BlobCache, GrowingAfterAWholeValueWriteExtendsTheShortLastLeaf) {
  run_over_cache([](cache_test::cache_env_t *cache_env) {
    std::mt19937 rng(11);
    struct case_t {
      int64_t length;
      int64_t grow;
    };
    // Inside the last leaf, and across into a new one.
    for (const case_t &c : {case_t{1000, 3000}, case_t{LEAF + 500, 3000}, case_t{4000, 3000}}) {
      blob_env_t env(cache_env->cache());
      const std::string value = pattern(&rng, c.length);
      env.append(value);
      // Through the disk as well: the short leaf is what the store keeps.
      env.write([](blob_t *, buf_lock_t *) {}, write_durability_t::hard);
      env.write([&](blob_t *blob, buf_lock_t *root) { blob->grow_at_end(buf_parent_t(root), c.grow); });
      const std::string all = env.read(0, c.length + c.grow);
      ASSERT_EQ(static_cast<size_t>(c.length + c.grow), all.size());
      EXPECT_EQ(value, all.substr(0, c.length));
      // The part of the extended leaf that was grown reads as zeroes.
      const int64_t leaf_end = std::min<int64_t>((c.length + LEAF - 1) / LEAF * LEAF, c.length + c.grow);
      EXPECT_EQ(std::string(leaf_end - c.length, '\0'), all.substr(c.length, leaf_end - c.length));
    }
  });
}

// A reader that snapshotted the block holding a reference keeps reading the old tree after a writer detached it,
// cleared it and wrote another value.
// read_all_at_once reads, as read_all does, a value inside the reference or in one leaf that is in memory with no
// writer queued on it; it leaves a value of more leaves alone.
TEST(BlobCache, ReadAllAtOnceForAValueInlineOrInOneLeafThatIsFree) {
  run_over_cache([](cache_test::cache_env_t *cache_env) {
    blob_env_t env(cache_env->cache());
    const block_size_t block_size = cache_env->cache()->max_block_size();
    const auto at_once = [&env, block_size]() -> std::optional<std::string> {
      txn_t txn(env.conn(), read_access);
      buf_lock_t root(buf_parent_t(&txn), env.root_id(), access_t::read);
      std::vector<char> r = blob_env_t::ref_in(&root);
      blob_t blob(block_size, r.data(), MAXREFLEN);
      std::optional<std::string> out;
      const bool read = blob.read_all_at_once(buf_parent_t(&root), [&](read_stream_t *stream) {
        out.emplace(blob.value_size(), '\0');
        EXPECT_EQ(static_cast<int64_t>(out->size()), force_read(stream, out->data(), out->size()));
        EXPECT_TRUE(stream->holds_own_bytes());
      });
      EXPECT_EQ(read, out.has_value());
      return out;
    };
    EXPECT_EQ("", at_once());
    env.append(std::string(100, 'a'));
    EXPECT_EQ(std::string(100, 'a'), at_once());
    env.append(std::string(1000, 'b'));
    ASSERT_EQ(1, env.info().levels);
    const std::string one_leaf = std::string(100, 'a') + std::string(1000, 'b');
    EXPECT_EQ(one_leaf, at_once());
    {
      std::vector<char> r = env.ref();
      block_id_t leaf_id;
      memcpy(&leaf_id, r.data() + blob::block_ids_offset(MAXREFLEN), sizeof(leaf_id));
      txn_t txn(env.conn(), write_durability_t::soft, 1);
      buf_lock_t leaf(buf_parent_t(&txn), leaf_id, access_t::write);
      EXPECT_EQ(std::nullopt, at_once());
    }
    EXPECT_EQ(one_leaf, at_once());
    env.append(std::string(LEAF, 'c'));
    EXPECT_EQ(std::nullopt, at_once());
  });
}

TEST(BlobCache, DetachedChildrenStayVisibleToASnapshotOfTheParent) {
  run_over_cache([](cache_test::cache_env_t *cache_env) {
    cache_t *cache = cache_env->cache();
    std::mt19937 rng(13);
    for (const int64_t length : {int64_t{LEAF}, int64_t{3 * LEAF + 7}, int64_t{122521 + LEAF}}) {
      blob_env_t env(cache);
      const std::string old_value = pattern(&rng, length);
      const std::string new_value = pattern(&rng, length / 2);
      env.append(old_value);

      cache_connection_t reader_conn(cache);
      txn_t reader_txn(&reader_conn, read_access);
      buf_lock_t snapshot_root(buf_parent_t(&reader_txn), env.root_id(), access_t::read);
      snapshot_root.snapshot_children();
      std::vector<char> old_ref = blob_env_t::ref_in(&snapshot_root);

      env.write([&](blob_t *blob, buf_lock_t *root) {
        blob->detach_children(root);
        blob->clear(buf_parent_t(root));
        blob->grow_at_end(buf_parent_t(root), new_value.size());
        blob->write_from_string(new_value, buf_parent_t(root), 0);
      });
      EXPECT_EQ(new_value, env.read(0, new_value.size()));

      blob_t old_blob(cache->max_block_size(), old_ref.data(), MAXREFLEN);
      EXPECT_EQ(old_value, blob_env_t::read_pieces(&old_blob, buf_parent_t(&snapshot_root), 0, length));
      EXPECT_EQ(old_value, blob_env_t::read_all_of(&old_blob, buf_parent_t(&snapshot_root)));
    }
  });
}

TEST(SerializeOntoBlob, ReplacesTheValueWithTheMessage) {
  run_over_cache([](cache_test::cache_env_t *cache_env) {
    blob_env_t env(cache_env->cache());
    std::mt19937 rng(17);
    // From empty to big, big to bigger, big to small, and to empty.
    for (const int64_t length : {int64_t{10000}, int64_t{200000}, int64_t{40}, int64_t{0}}) {
      const std::string value = pattern(&rng, length);
      env.serialize(value);
      EXPECT_EQ(length, env.value_size());
      EXPECT_EQ(value, env.read(0, length));
    }
    EXPECT_EQ(0, env.info().levels);
    EXPECT_EQ(1, env.info().refsize);
  });
}

}  // namespace blob_test
}  // namespace
