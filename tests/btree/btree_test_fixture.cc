// The shared tree fixture: a tree over a real cache, one-key changes through the tree operations, and the walk that
// checks the whole tree.

#include "btree/btree_test_fixture.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <utility>

#include "base/errors.hpp"
#include "btree/node.hpp"
#include "btree/nodes/internal_node.hpp"
#include "btree/superblock.hpp"
#include "buffer_cache/blob.hpp"

namespace btree_test {

// Runs key changes and reads against a tree stored through a cache on a test disk, and keeps a
// plain map beside it as the expected content. A change goes through apply, which searches from
// the superblock for each key and updates the map once the transaction has ended. Checking walks
// the tree from the root under read locks, collects its shape and entries, and compares them with
// the map and the statistics block. The functions at the end set up the disk and the cache or tree
// around a callback.
key_buf_t::key_buf_t(const std::string &key) {
  // The length is stored in one byte, so an unchecked key of 256 bytes would get length 0 while
  // memcpy still copied all of it.
  guarantee(key.size() <= static_cast<size_t>(MAX_KEY_SIZE));
  bytes_[0] = static_cast<uint8_t>(key.size());
  memcpy(bytes_ + 1, key.data(), key.size());
}

key_buf_t::key_buf_t(const store_key_t &key) {
  bytes_[0] = static_cast<uint8_t>(key.size());
  memcpy(bytes_ + 1, key.contents(), key.size());
}

// Reads the value out during the call, so the record does not depend on its memory afterwards. The
// parent must be a block, not a bare transaction, because the block's id is recorded.
void recording_detacher_t::delete_value(buf_parent_t parent, const void *value) const {
  calls.push_back(call_t{parent.lock_or_null()->block_id(), test_value_sizer_t::read(value)});
}

// The reference must have maxreflen readable bytes. It is copied first because blob_t gets a
// writable pointer, and the caller's bytes must stay as they are.
blob_contents_t read_blob(buf_lock_t *lock, const char *ref, int maxreflen) {
  std::vector<char> copy(ref, ref + maxreflen);
  const block_size_t block_size = lock->cache()->max_block_size();
  blob_contents_t out;
  out.levels = blob::ref_info(block_size, copy.data(), maxreflen).levels;
  blob_t blob(block_size, copy.data(), maxreflen);
  buffer_group_t group;
  blob_acquisition_t acq;
  blob.expose_all(buf_parent_t(lock), access_t::read, &group, &acq);
  for (size_t i = 0; i < group.num_buffers(); ++i)
    out.bytes.append(static_cast<const char *>(group.get_buffer(i).data), group.get_buffer(i).size);
  return out;
}

// Locals are destroyed in reverse order, so the superblock is released before its transaction
// ends, and the transaction ends before its connection.
void create_tree(cache_t *cache, bool with_stat_block) {
  cache_connection_t conn(cache);
  txn_t txn(&conn, write_durability_t::hard, 2);
  sindex_superblock_t sb(buf_lock_t(&txn, SUPERBLOCK_ID, alt_create));
  create_sindex_superblock(&sb);
  if (with_stat_block) {
    const block_id_t stat_block = create_stat_block(sb.expose_buf());
    // The superblock gets the new block's id in the same transaction that creates the block, so
    // neither is stored without the other.
    buf_writer_t writer(sb.get());
    auto *data = static_cast<quql_btree_superblock_t *>(writer.get_data_write(QUQL_BTREE_SUPERBLOCK_SIZE));
    data->stat_block = stat_block;
  }
}

tree_env_t::tree_env_t(serializer_test::disk_env_t *env, const tree_options_t &options)
    : sizer_(options.sizer_block_size), stats_(std::make_unique<btree_stats_t>(nullptr, "test")) {
  cache_test::cache_options_t cache_options = options.cache;
  // options.create decides for both the cache and the tree, so a create flag set inside
  // options.cache is overwritten.
  cache_options.create = options.create;
  cache_env_ = std::make_unique<cache_test::cache_env_t>(env, cache_options);
  conn_ = std::make_unique<cache_connection_t>(cache());
  // A reopened tree is used as found, and the model is not filled from it; check_against_model
  // then needs the expected keys put there first.
  if (options.create) {
    create_tree(cache(), options.with_stat_block);
  }
}

tree_env_t::~tree_env_t() {}

cache_t *tree_env_t::cache() const { return cache_env_->cache(); }

namespace {

// One change of one key below the superblock; the value null for a deletion.
bool change_key(tree_env_t *env, superblock_t *superblock, const value_deleter_t *detacher, const std::string &key,
                const std::string *value, repli_timestamp_t timestamp, delete_mode_t mode) {
  const key_buf_t key_buf(key);
  leaf_location_t location;
  btree_find_leaf_for_write(env->sizer(), superblock, key_buf.get(), timestamp, detacher, &location, nullptr);
  const bool had_live_value = location.had_live_value;
  if (value != nullptr) {
    const std::string stored = test_value_sizer_t::make(*value);
    location.value.reset(new char[env->sizer()->max_possible_size()]);
    memcpy(location.value.get(), stored.data(), stored.size());
  } else {
    // A location without a value makes the apply step a deletion.
    location.value.reset();
  }
  null_key_modification_callback_t callback;
  btree_apply_change_at_leaf(env->sizer(), &location, key_buf.get(), timestamp, detacher, &callback, mode);
  return had_live_value;
}

}  // namespace

// Makes all changes in one transaction, in list order, and returns for each whether its key had a
// live value just before. A key listed twice meets its own earlier change: setting and then
// erasing a new key gives false, true.
std::vector<bool> tree_env_t::apply(const std::vector<change_t> &changes, write_durability_t durability) {
  std::vector<bool> had;
  {
    // The inner scope ends the transaction before the model is touched; with hard durability the
    // changes are on disk by then.
    txn_t txn(conn(), durability, static_cast<int64_t>(changes.size()));
    for (const change_t &change : changes) {
      // Each change searches again from the superblock, because an earlier one in the list may
      // have split or replaced nodes on the path.
      std::unique_ptr<real_superblock_t> superblock;
      acquire_superblock(&txn, access_t::write, &superblock);
      had.push_back(change_key(this, superblock.get(), detacher, change.key,
                               change.value.has_value() ? &*change.value : nullptr, change.timestamp, change.mode));
    }
  }
  // The model follows list order and ignores timestamps and modes, so the last change listed for a
  // key wins.
  for (const change_t &change : changes) {
    if (change.value.has_value()) {
      model[change.key] = *change.value;
    } else {
      model.erase(change.key);
    }
  }
  return had;
}

bool tree_env_t::set(const std::string &key, const std::string &value, repli_timestamp_t timestamp,
                     write_durability_t durability) {
  return apply({change_t{key, value, timestamp, delete_mode_t::regular}}, durability)[0];
}

bool tree_env_t::erase(const std::string &key, repli_timestamp_t timestamp, delete_mode_t mode,
                       write_durability_t durability) {
  return apply({change_t{key, std::nullopt, timestamp, mode}}, durability)[0];
}

std::optional<std::string> tree_env_t::lookup(const std::string &key) {
  // Declared before the superblock so that it is destroyed after it: the superblock has to be
  // released while its transaction still exists.
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  acquire_superblock_for_reading(conn(), false, &superblock, &txn);
  const key_buf_t key_buf(key);
  leaf_location_t location;
  btree_find_leaf_for_read(&sizer_, superblock.get(), key_buf.get(), &location, stats_.get(), nullptr);
  // An absent key gives nullopt, a stored empty value an empty string.
  if (!location.had_live_value) {
    return std::nullopt;
  }
  return test_value_sizer_t::read(location.value.get());
}

block_id_t tree_env_t::root_block_id() {
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  acquire_superblock_for_reading(conn(), false, &superblock, &txn);
  return superblock->get_root_block_id();
}

block_id_t tree_env_t::stat_block_id() {
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  acquire_superblock_for_reading(conn(), false, &superblock, &txn);
  return superblock->get_stat_block_id();
}

int64_t tree_env_t::population() {
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  acquire_superblock_for_reading(conn(), false, &superblock, &txn);
  const block_id_t stat_block = superblock->get_stat_block_id();
  // For a tree made without this block, callers must look at stat_block_id first, as
  // check_against_model does.
  guarantee(stat_block != NULL_BLOCK_ID, "the tree has no statistics block");
  buf_lock_t lock(buf_parent_t(txn.get()), stat_block, access_t::read);
  buf_reader_t reader(&lock);
  uint32_t size;
  const void *data = reader.get_data_read(&size);
  guarantee(size == BTREE_STATBLOCK_SIZE);
  btree_statblock_t stat;
  memcpy(&stat, data, sizeof(stat));
  return stat.population;
}

namespace {

// Visits the tree depth first, left to right, so the entries gather in key order, which
// check_against_model relies on. The shape must start out fresh, since depth 0 means that no leaf
// was seen and an empty problem that none was found.
class tree_walker_t {
 public:
  tree_walker_t(const test_value_sizer_t *sizer, const leaf_visitor_t &visit, tree_shape_t *shape)
      : sizer_(sizer), visit_(visit), shape_(shape) {}

  // Checks the node and everything below it: its keys lie above left_exclusive and at most at right_inclusive.
  void walk(buf_lock_t *lock, const std::optional<store_key_t> &left_exclusive,
            const std::optional<store_key_t> &right_inclusive, int depth) {
    // After the first problem every further call returns at once, which keeps that message and
    // avoids reading below a broken node.
    if (!shape_->problem.empty()) {
      return;
    }
    // The children are collected first so that the reader is closed before the descent; the
    // caller's lock on the node stays.
    std::vector<std::pair<block_id_t, std::optional<store_key_t>>> children;
    {
      buf_reader_t reader(lock);
      const void *data = reader.get_data_read();
      if (!node::is_internal(data)) {
        check_leaf(lock, static_cast<const leaf_node_t *>(data), left_exclusive, right_inclusive, depth);
        return;
      }
      ++shape_->internal_nodes;
      const internal_node_t *internal = static_cast<const internal_node_t *>(data);
      internal_node::validate(sizer_->block_size(), internal);
      if (internal->npairs == 0) {
        fail(lock, "an internal node without pairs");
        return;
      }
      if (internal->npairs == 1) {
        ++shape_->single_pair_internal_nodes;
      }
      for (int i = 0; i < internal->npairs; ++i) {
        const internal_node_pair_t *pair = internal_node::get_pair_by_index(sizer_->block_size(), internal, i);
        // A pair's key is the inclusive upper bound of its child, except that the last child takes
        // the node's own bound. With keys c and f before the last pair and no outer bounds, the
        // children cover up to c, above c up to f, and above f.
        if (i + 1 == internal->npairs) {
          children.emplace_back(pair->child_id, right_inclusive);
          break;
        }
        const store_key_t key(&pair->key);
        // A key equal to the left bound is refused, since it belongs to the subtree on the left;
        // one equal to the right bound is allowed.
        if ((left_exclusive.has_value() && !(*left_exclusive < key)) ||
            (right_inclusive.has_value() && *right_inclusive < key)) {
          fail(lock, "internal key " + key.to_quoted_string() + " outside the node's bounds");
          return;
        }
        children.emplace_back(pair->child_id, key);
      }
    }
    std::optional<store_key_t> left = left_exclusive;
    for (const auto &child : children) {
      // The lock ends with the iteration, so only the path from the root to the current node is
      // locked.
      buf_lock_t child_lock(lock, child.first, access_t::read);
      walk(&child_lock, left, child.second, depth + 1);
      left = child.second;
    }
  }

 private:
  void check_leaf(buf_lock_t *lock, const leaf_node_t *leaf_node, const std::optional<store_key_t> &left_exclusive,
                  const std::optional<store_key_t> &right_inclusive, int depth) {
    ++shape_->leaves;
    // The first leaf sets the depth the others must match. The root counts as 1, which leaves 0 to
    // mean not set.
    if (shape_->depth == 0) {
      shape_->depth = depth;
    } else if (shape_->depth != depth) {
      fail(lock, "leaves at depths " + std::to_string(shape_->depth) + " and " + std::to_string(depth));
      return;
    }
    // These buffers own the keys that validate gets as raw pointers, so they must outlive that
    // call; a null pointer means no bound.
    std::optional<key_buf_t> left, right;
    if (left_exclusive.has_value())
      left.emplace(*left_exclusive);
    if (right_inclusive.has_value())
      right.emplace(*right_inclusive);
    std::string message;
    if (!leaf::validate(sizer_, leaf_node, left ? left->get() : nullptr, right ? right->get() : nullptr,
                        leaf::value_check_t(), &message)) {
      fail(lock, "leaf: " + message + "\n" + leaf::print_to_string(sizer_, leaf_node));
      return;
    }
    for (leaf::iterator it = leaf::begin(leaf_node); !(it == leaf::end(leaf_node)); ++it) {
      const auto entry = *it;
      shape_->entries.emplace_back(store_key_t(entry.first).as_string(), test_value_sizer_t::read(entry.second));
    }
    // Only leaves that passed the checks are visited. The node pointer comes from the reader open
    // in walk, so a visitor must not keep it after returning.
    if (visit_) {
      visit_(leaf_visit_t{lock, leaf_node, lock->get_recency(), left_exclusive, right_inclusive});
    }
  }

  void fail(buf_lock_t *lock, const std::string &what) {
    shape_->problem = "block " + std::to_string(lock->block_id()) + ": " + what;
  }

  const test_value_sizer_t *sizer_;
  const leaf_visitor_t &visit_;
  tree_shape_t *shape_;
};

}  // namespace

tree_shape_t tree_env_t::check_tree(const leaf_visitor_t &visit) {
  tree_shape_t shape;
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  acquire_superblock_for_reading(conn(), false, &superblock, &txn);
  const block_id_t root_id = superblock->get_root_block_id();
  // A tree without a root is valid and empty: no problem, no entries, depth 0.
  if (root_id == NULL_BLOCK_ID) {
    return shape;
  }
  buf_lock_t root(superblock->expose_buf(), root_id, access_t::read);
  // The superblock is let go only once the root is locked, so the root cannot be replaced in
  // between.
  superblock->release();
  tree_walker_t walker(&sizer_, visit, &shape);
  walker.walk(&root, std::nullopt, std::nullopt, 1);
  return shape;
}

// Steps through tree and model side by side, both in byte order, and stops at the first
// difference. With a and c in the model and a and b in the tree, the second step reports b where
// the model holds c.
bool tree_env_t::check_against_model() {
  const tree_shape_t shape = check_tree();
  if (!shape.problem.empty()) {
    ADD_FAILURE() << shape.problem;
    return false;
  }
  auto it = model.begin();
  for (const auto &entry : shape.entries) {
    if (it == model.end() || it->first != entry.first || it->second != entry.second) {
      ADD_FAILURE() << "the tree holds " << store_key_t(entry.first).to_quoted_string() << " with a value of "
                    << entry.second.size() << " bytes where the model holds "
                    << (it == model.end() ? std::string("nothing more")
                                          : store_key_t(it->first).to_quoted_string() + " with a value of " +
                                                std::to_string(it->second.size()) + " bytes");
      return false;
    }
    ++it;
  }
  // The tree ran out first. With three model keys left, the message names the first and counts 2
  // after it.
  if (it != model.end()) {
    ADD_FAILURE() << "the tree lacks " << store_key_t(it->first).to_quoted_string() << " and "
                  << std::distance(it, model.end()) - 1 << " keys after it";
    return false;
  }
  // Matching entries say nothing about the count, which is kept in a block of its own.
  if (stat_block_id() != NULL_BLOCK_ID && population() != static_cast<int64_t>(model.size())) {
    ADD_FAILURE() << "the statistics block counts " << population() << " keys, the model " << model.size();
    return false;
  }
  return true;
}

void with_tree(const std::function<void(tree_env_t *)> &fn, const tree_options_t &options) {
  serializer_test::run_with_disk([&](serializer_test::disk_env_t *env) {
    tree_env_t tree(env, options);
    fn(&tree);
  });
}

void with_cache(const std::function<void(cache_test::cache_env_t *)> &fn) {
  serializer_test::run_with_disk(
      [&](serializer_test::disk_env_t *env) {
        cache_test::cache_env_t cache_env(env);
        fn(&cache_env);
      },
      2);
}

// The file outlives the call, so a test can create it in one call and reopen it in the next with
// create false.
void with_cache_in(const std::string &dir, bool create, const std::function<void(cache_test::cache_env_t *)> &fn) {
  serializer_test::run_with_disk_in(dir, [&](serializer_test::disk_env_t *env) {
    cache_test::cache_options_t options;
    options.create = create;
    cache_test::cache_env_t cache_env(env, options);
    fn(&cache_env);
  });
}

}  // namespace btree_test
