// Creating, dropping, renaming and listing the secondary indexes of a store, a reader's way into an index, and the
// record of how much of an index is still to be built. Administrative changes take the table superblock outside
// the token order, through the write-superblock semaphore, and let it go once the secondary-index block is held.

#include "btree/sindex_block.hpp"
#include "buffer_cache/alt.hpp"
#include "store/btree_sindex_description.hpp"
#include "store/btree_store.hpp"
#include "store/store_sindex.hpp"
#include "runtime/coroutines.hpp"
#include "base/containers/printf_buffer.hpp"
#include "base/time.hpp"

// The id goes into the key, not the old name, so two indexes dropped one after the other under the
// same name are filed apart. destroy_sindex_tree() builds the same key again from the id alone.
sindex_name_t deleted_sindex_name(const uuid_u &id) {
  sindex_name_t name;
  name.name = "_DEL_" + uuid_to_str(id);
  name.being_deleted = true;
  return name;
}

// An index dropped while still under construction meets both conditions, and the deletion flag
// decides the wording.
sindex_not_ready_exc_t::sindex_not_ready_exc_t(const std::string &sindex_name, const secondary_index_t &sindex,
                                               const std::string &table_name) {
  if (sindex.being_deleted) {
    info_ = strprintf("Index `%s` on table `%s` was accessed while it was being deleted.", sindex_name.c_str(),
                      table_name.c_str());
  } else {
    info_ = strprintf("Index `%s` on table `%s` was accessed before its construction was finished.",
                      sindex_name.c_str(), table_name.c_str());
  }
}

// The caller must let go of the block before the transaction ends. The callers here declare the
// transaction first, so that the block's lock is destroyed before it.
void store_t::open_sindex_block_for_admin(std::unique_ptr<txn_t> *txn_out, buf_lock_t *sindex_block_out) {
  std::unique_ptr<real_superblock_t> superblock;
  txn_out->reset(new txn_t(general_cache_conn.get(), write_durability_t::hard, 1));
  acquire_superblock_for_write(txn_out->get(), &superblock);
  *sindex_block_out = buf_lock_t(superblock->expose_buf(), superblock->get_sindex_block_id(), access_t::write);
  superblock->release();
}

// Files a new index with nothing built yet. A taken name returns nullopt before a block is
// allocated, so there is nothing to undo. Nothing here assigns the id: it is the one
// secondary_index_t is constructed with.
std::optional<uuid_u> store_t::add_sindex_entry(const sindex_name_t &name, const std::vector<char> &opaque_definition,
                                                buf_lock_t *sindex_block) {
  secondary_index_t existing;
  if (lookup_secondary_index(sindex_block, name, &existing))
    return std::nullopt;
  secondary_index_t sindex;
  {
    // Only the block id outlives this scope; the lock on the new superblock ends with it.
    buf_lock_t sindex_superblock_lock(sindex_block, alt_create);
    sindex_superblock_t sindex_superblock(std::move(sindex_superblock_lock));
    create_sindex_superblock(&sindex_superblock);
    sindex.superblock = sindex_superblock.get()->block_id();
  }
  sindex.definition = opaque_definition;
  // The whole key space is still to be built. Construction passes shrink this range, and reads of
  // the index are refused until it is empty.
  sindex.pending_construction_range = key_range_t::universe();
  sindex.being_deleted = false;
  // retire_sindex() and sindex_rename_batch() insist on finding a slice for an index they handle,
  // so an entry must not be filed without one.
  secondary_index_slices[sindex.id].reset(
      new btree_slice_t(cache.get(), &perfmon_collection, name.name, btree_index_kind_t::secondary));
  set_secondary_index(sindex_block, name, sindex);
  return sindex.id;
}

void store_t::sindex_create(const std::string &name, const sindex_definition_t &definition, const signal_t *) {
  std::unique_ptr<txn_t> txn;
  buf_lock_t sindex_block;
  open_sindex_block_for_admin(&txn, &sindex_block);

  const std::vector<char> opaque_definition = serialize_index_description(description_of_definition(definition));

  sindex_name_t sindex_name;
  sindex_name.name = name;
  sindex_name.being_deleted = false;
  const std::optional<uuid_u> sindex_id = add_sindex_entry(sindex_name, opaque_definition, &sindex_block);
  // A taken name is a fatal error here, not a result, so the caller must have ruled it out.
  guarantee(sindex_id.has_value(), "sindex_create() called with a sindex name that exists");

  // The coroutine captures this lock by value, which keeps the store from finishing its drain
  // while the construction still uses it.
  auto_drainer_t::lock_t keepalive(&drainer);
  const uuid_u id = *sindex_id;
  // If the server stops before the construction has ended, the stored pending range lets
  // resume_sindex_work() start it again.
  coro_t::spawn_sometime(
      [id, this, keepalive]() { start_sindex_post_construction(id, key_range_t::universe(), this, keepalive); });
}

// Moves an index from its name to its deleted name, keeping id, superblock and pending range, so
// its tree can still be found by id. An unknown name returns false and changes nothing.
bool store_t::retire_sindex(buf_lock_t *sindex_block, const sindex_name_t &name) {
  secondary_index_t sindex;
  if (!lookup_secondary_index(sindex_block, name, &sindex))
    return false;
  const bool success = delete_secondary_index(sindex_block, name);
  guarantee(success);
  // The flag is kept both in the key and in the entry; sindex_list() insists that the two agree.
  sindex.being_deleted = true;
  set_secondary_index(sindex_block, deleted_sindex_name(sindex.id), sindex);
  auto slice_it = secondary_index_slices.find(sindex.id);
  guarantee(slice_it != secondary_index_slices.end());
  guarantee(slice_it->second.get() != nullptr);
  // The statistics give up the old name now, since a new index may take it while this one is still
  // being cleared.
  slice_it->second->stats.rename(nullptr, std::string());
  return true;
}

// Only the renaming happens under the secondary-index block held here. The entries and the tree
// are removed later by the coroutine, in transactions of their own.
void store_t::sindex_drop(const std::string &name, const signal_t *) {
  std::unique_ptr<txn_t> txn;
  buf_lock_t sindex_block;
  open_sindex_block_for_admin(&txn, &sindex_block);
  sindex_name_t sindex_name;
  sindex_name.name = name;
  sindex_name.being_deleted = false;
  secondary_index_t sindex;
  // This copy is taken before the index is retired, and its pending range later tells
  // erase_dropped_sindex() whether the index was complete.
  bool success = lookup_secondary_index(&sindex_block, sindex_name, &sindex);
  guarantee(success, "sindex_drop() called on sindex that doesn't exist");
  success = retire_sindex(&sindex_block, sindex_name);
  guarantee(success);

  auto_drainer_t::lock_t keepalive(&drainer);
  coro_t::spawn_sometime([sindex, this, keepalive]() { erase_dropped_sindex(sindex, keepalive); });
}

void store_t::sindex_rename_batch(const std::map<std::string, std::string> &name_changes, const signal_t *) {
  std::unique_ptr<txn_t> txn;
  buf_lock_t sindex_block;
  open_sindex_block_for_admin(&txn, &sindex_block);

  // All old names are removed before a new one is stored, so names can be swapped. With a to b and
  // b to a, the first loop takes out both entries and the second finds both names free; in a
  // single loop, a would meet b still filed.
  std::map<sindex_name_t, std::pair<secondary_index_t, btree_slice_t *>> to_put_back;
  for (const auto &change : name_changes) {
    sindex_name_t old_name;
    old_name.name = change.first;
    old_name.being_deleted = false;
    secondary_index_t sindex;
    bool success = lookup_secondary_index(&sindex_block, old_name, &sindex);
    guarantee(success);
    success = delete_secondary_index(&sindex_block, old_name);
    guarantee(success);
    auto slice_it = secondary_index_slices.find(sindex.id);
    guarantee(slice_it != secondary_index_slices.end());
    guarantee(slice_it->second.get() != nullptr);
    slice_it->second->stats.rename(nullptr, std::string());
    sindex_name_t new_name;
    new_name.name = change.second;
    new_name.being_deleted = false;
    to_put_back[new_name] = std::make_pair(sindex, slice_it->second.get());
  }
  for (const auto &pair : to_put_back) {
    // Storing over an entry that stays would lose that index and its tree.
    secondary_index_t existing;
    guarantee(!lookup_secondary_index(&sindex_block, pair.first, &existing),
              "sindex_rename_batch() called with a new name that stays taken");
    set_secondary_index(&sindex_block, pair.first, pair.second.first);
    pair.second.second->stats.rename(&perfmon_collection, "index-" + pair.first.name);
  }
}

std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> store_t::sindex_list(const signal_t *) {
  secondary_index_map_t sindexes;
  {
    // The locks and the transaction end with this scope, and the descriptions are parsed from the
    // copied list without holding up writers.
    std::unique_ptr<txn_t> txn;
    std::unique_ptr<real_superblock_t> superblock;
    acquire_superblock_for_reading(general_cache_conn.get(), false, &superblock, &txn);
    buf_lock_t sindex_block(superblock->expose_buf(), superblock->get_sindex_block_id(), access_t::read);
    superblock->release();
    read_secondary_indexes(&sindex_block, &sindexes);
  }

  std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> results;
  for (const auto &pair : sindexes) {
    guarantee(pair.first.being_deleted == pair.second.being_deleted);
    if (pair.second.being_deleted)
      continue;
    sindex_description_t description;
    read_index_description_or_stop(pair.second.definition, &description);

    const sindex_definition_t definition = definition_of_description(description);

    sindex_status_t status;
    // An older version alone does not make an index outdated: one whose mapping is a simple
    // selector is reported as current whatever version it was stored with.
    status.outdated = description.latest_compatible_quql_version != quql_version_t::LATEST &&
                      !description.mapping.is_simple_selector();
    // An empty pending range is what marks an index as ready. It has no progress to show, hence 0
    // of 0 and a start time of -1.
    if (pair.second.pending_construction_range.is_empty()) {
      status.ready = true;
      status.progress_numerator = 0;
      status.progress_denominator = 0;
      status.start_time = -1;
    } else {
      status.ready = false;
      status.progress_denominator = 1.0;
      auto progress = sindex_progress.find(pair.second.id);
      // The entry exists only while start_sindex_post_construction() runs, and it points at a
      // local variable of that function. It must therefore be erased before that function returns.
      // As the denominator is 1.0, the numerator is itself the fraction done.
      if (progress != sindex_progress.end()) {
        status.progress_numerator = *progress->second.second;
        status.start_time = static_cast<int64_t>(progress->second.first);
      }
    }
    results[pair.first.name] = std::make_pair(definition, status);
  }
  return results;
}

// Returns false for an unknown name, which includes a dropped index, as the lookup leaves those
// out. An index that is not ready throws instead, with its id already written out. The caller's
// superblock is released in either case.
bool store_t::open_sindex_superblock_for_read(std::string_view name, const std::string &table_name,
                                              real_superblock_t *superblock,
                                              std::optional<sindex_superblock_t> *sindex_sb_out,
                                              sindex_description_t *description_out, uuid_u *sindex_uuid_out) {
  buf_lock_t sindex_block(superblock->expose_buf(), sindex_block_id, access_t::read);
  superblock->release();
  // Taken in full before the wait for the index's superblock, across which another read may look the list up.
  store_sindex_lookup_t::entry_t *entry = sindex_lookup.find(&sindex_block, name);
  if (entry == nullptr)
    return false;
  *sindex_uuid_out = entry->sindex.id;
  // A read is refused while any part of the range is pending, even if the rows it wants are
  // already indexed.
  if (entry->sindex.being_deleted || !entry->sindex.pending_construction_range.is_empty())
    throw sindex_not_ready_exc_t(std::string(name), entry->sindex, table_name);
  if (!entry->description.has_value())
    entry->description = sindex_descriptions.get(entry->sindex.definition);
  *description_out = *entry->description;
  buf_lock_t sindex_superblock_lock(&sindex_block, entry->sindex.superblock, access_t::read);
  // The list is let go only after the index's superblock has been requested beneath it, so a drop
  // cannot slip in between the two.
  sindex_block.reset_buf_lock();
  sindex_sb_out->emplace(std::move(sindex_superblock_lock));
  return true;
}

// Finds the index by id, so a rename during construction does not matter. Storing an empty range
// opens the index to readers; false means that the index is gone.
bool store_t::set_sindex_remaining_range(const uuid_u &sindex_id, buf_lock_t *sindex_block,
                                         const key_range_t &range) {
  secondary_index_t sindex;
  if (!lookup_secondary_index(sindex_block, sindex_id, &sindex))
    return false;
  sindex.pending_construction_range = range;
  guarantee(sindex.id == sindex_id);
  set_secondary_index(sindex_block, sindex_id, sindex);
  return true;
}
