// The shard store's life and its entries into the primary tree: creation and reopening, the FIFO tokens, the two
// ways of taking the superblock, and the store-view operations that read and write the metainfo and run reads and
// writes under it.

#include "store/btree_store.hpp"

#include <exception>

#include "btree/sindex_block.hpp"
#include "btree/superblock_metainfo.hpp"
#include "buffer_cache/alt.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "perfmon/stage_times.hpp"
#include "runtime/at_once.hpp"
#include "store/changefeed/server.hpp"
#include "store/store_metainfo.hpp"

namespace {

// Times a write's commit: from `start` (0 while the stages are not timed) until it is destroyed.
struct commit_stage_t {
  ~commit_stage_t() { stage_times::add_since(stage_times::stage_t::write_commit, start); }
  ticks_t start = 0;
};

}  // namespace

store_t::store_t(const region_t &region, serializer_t *serializer, cache_balancer_t *balancer,
                 const std::string &perfmon_name, bool create, perfmon_collection_t *parent_perfmon_collection,
                 query_context_t *_ctx, disk_io_service_t *io_backender, const base_path_t &base_path,
                 uuid_u _table_id, update_sindexes_t update_sindexes)
    : store_view_t(region),
      cache(new cache_t(serializer, balancer, &perfmon_collection)),
      general_cache_conn(new cache_connection_t(cache.get())),
      io_backender_(io_backender),
      base_path_(base_path),
      perfmon_collection_membership(parent_perfmon_collection, &perfmon_collection, perfmon_name),
      ctx(_ctx),
      table_id(_table_id),
      write_superblock_semaphore(2) {
  if (create) {
    const std::vector<char> key = serialize_metainfo_region(region_t::universe());
    txn_t txn(general_cache_conn.get(), write_durability_t::hard, 1);
    buf_lock_t superblock_lock(&txn, SUPERBLOCK_ID, alt_create);
    real_superblock_t superblock(std::move(superblock_lock));
    create_table_superblock(&superblock, key, std::vector<char>());
  }

  btree.reset(new btree_slice_t(cache.get(), &perfmon_collection, "primary", btree_index_kind_t::primary));

  {
    read_token_t token;
    take_read_token(&token);
    cond_t dummy_interruptor;
    std::unique_ptr<txn_t> txn;
    std::unique_ptr<real_superblock_t> superblock;
    open_superblock_for_read(&token, &txn, &superblock, &dummy_interruptor, false);
    metainfo.reset(new store_metainfo_map_t(superblock.get()));
    sindex_block_id = superblock->get_sindex_block_id();
    buf_lock_t sindex_block(superblock->expose_buf(), sindex_block_id, access_t::read);
    secondary_index_map_t sindexes;
    read_secondary_indexes(&sindex_block, &sindexes);
    for (const auto &pair : sindexes) {
      secondary_index_slices[pair.second.id].reset(
          new btree_slice_t(cache.get(), pair.first.being_deleted ? nullptr : &perfmon_collection, pair.first.name,
                            btree_index_kind_t::secondary));
    }
  }

  switch (update_sindexes) {
  case update_sindexes_t::UPDATE:
    resume_sindex_work();
    break;
  case update_sindexes_t::LEAVE_ALONE:
    break;
  default:
    unreachable();
  }
}

store_t::~store_t() {
  drainer.drain();
}

void store_t::take_read_token(read_token_t *token_out) {
  const fifo_enforcer_read_token_t token = main_token_source.enter_read();
  token_out->main_read_token.emplace(&main_token_sink, token);
}

void store_t::take_write_token(write_token_t *token_out) {
  const fifo_enforcer_write_token_t token = main_token_source.enter_write();
  token_out->main_write_token.emplace(&main_token_sink, token);
}

void store_t::open_superblock_for_read(read_token_t *token, std::unique_ptr<txn_t> *txn_out,
                                       std::unique_ptr<real_superblock_t> *sb_out, const signal_t *interruptor,
                                       bool use_snapshot) {
  if (token->is_filled())
    wait_interruptible(&*token->main_read_token, interruptor);
  acquire_superblock_for_reading(general_cache_conn.get(), use_snapshot, sb_out, txn_out);
  token->reset();
}

void store_t::open_superblock_for_write(int expected_change_count, write_durability_t durability,
                                        write_token_t *token, std::unique_ptr<txn_t> *txn_out,
                                        std::unique_ptr<real_superblock_t> *sb_out, const signal_t *interruptor) {
  guarantee(token->is_filled());
  wait_interruptible(&*token->main_write_token, interruptor);
  txn_out->reset(new txn_t(general_cache_conn.get(), durability, expected_change_count));
  acquire_superblock_for_write(txn_out->get(), sb_out);
  token->reset();
  if (interruptor->is_pulsed()) {
    // The interruption came while this writer waited for the superblock: it goes as if it had come before. A write
    // of a replica that is going away may have withdrawn its version meanwhile (see write), and no write that
    // comes after it may record one of its own.
    sb_out->reset();
    throw interrupted_exc_t();
  }
}

void store_t::acquire_superblock_for_write(txn_t *txn, std::unique_ptr<real_superblock_t> *sb_out) {
  // The unit is held only while this writer waits for the superblock, so at most two writers queue on it.
  new_semaphore_in_line_t place(&write_superblock_semaphore, 1);
  place.acquisition_signal()->wait_lazily_unordered();
  acquire_superblock(txn, access_t::write, sb_out);
  (*sb_out)->get()->write_acq_signal()->wait_lazily_unordered();
}

void store_t::open_sindex_block_for_write(int expected_change_count, write_durability_t durability,
                                          const signal_t *interruptor, std::unique_ptr<txn_t> *txn_out,
                                          buf_lock_t *sindex_block_out) {
  write_token_t token;
  take_write_token(&token);
  std::unique_ptr<real_superblock_t> superblock;
  open_superblock_for_write(expected_change_count, durability, &token, txn_out, &superblock, interruptor);
  *sindex_block_out = buf_lock_t(superblock->expose_buf(), superblock->get_sindex_block_id(), access_t::write);
  superblock->release();
}

region_map_t<binary_blob_t> store_t::read_metainfo(order_token_t, read_token_t *token, const region_t &region,
                                                   const signal_t *interruptor) {
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  open_superblock_for_read(token, &txn, &superblock, interruptor, false);
  return metainfo->get(superblock.get(), region);
}

void store_t::write_metainfo(const region_map_t<binary_blob_t> &new_metainfo, order_token_t, write_token_t *token,
                             write_durability_t durability, const signal_t *interruptor) {
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  open_superblock_for_write(1, durability, token, &txn, &superblock, interruptor);
  metainfo->update(superblock.get(), new_metainfo);
}

bool store_t::try_read_at_once(const read_t &_read, read_response_t *response, read_token_t *token,
                           const signal_t *interruptor) {
  if (!_read.may_run_at_once() || (token->is_filled() && !token->main_read_token->is_pulsed()))
    return false;
  try {
    const at_once_t stretch;
    txn_t txn(general_cache_conn.get(), read_at_once);
    real_superblock_t superblock(buf_lock_t(buf_parent_t(&txn), SUPERBLOCK_ID, access_t::read));
    execute_read(_read, response, &superblock, interruptor);
  } catch (const would_wait_exc_t &) {
    // Nothing of the attempt is kept: the read starts again.
    *response = read_response_t();
    return false;
  }
  token->reset();
  return true;
}

void store_t::read(const read_t &_read, read_response_t *response, read_token_t *token,
                   const signal_t *interruptor) {
  // Most reads find every block they need in memory and free: they run at once, without locks or snapshots.
  if (try_read_at_once(_read, response, token, interruptor))
    return;
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  open_superblock_for_read(token, &txn, &superblock, interruptor, _read.needs_snapshot());
  execute_read(_read, response, superblock.get(), interruptor);
}

void store_t::write(const region_map_t<binary_blob_t> &new_metainfo, const write_t &_write,
                    write_response_t *response, write_durability_t durability, state_timestamp_t timestamp,
                    order_token_t, write_token_t *token, const signal_t *interruptor) {
  using stage_times::stage_t;
  const int expected_change_count = static_cast<int>(_write.expected_change_count()) + 2;
  // Declared before the transaction, so that it ends once the transaction's commit has.
  commit_stage_t commit_stage;
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  const ticks_t admission_start = stage_times::start();
  open_superblock_for_write(expected_change_count, durability, token, &txn, &superblock, interruptor);
  stage_times::add_since(stage_t::write_admission, admission_start);
  // Recorded before the rows, while the superblock is held, so that the next write can follow at once.
  const version_claims_t::ticket_t claim = version_claims.record(metainfo.get(), superblock.get(), new_metainfo);
  std::exception_ptr failure;
  const ticks_t rows_start = stage_times::start();
  try {
    execute_write(_write, response, timestamp.to_repli_timestamp(), &superblock, interruptor);
  } catch (...) {
    // Not handled here: the withdrawal below waits for the superblock, which a handler must not do.
    failure = std::current_exception();
  }
  stage_times::add_since(stage_t::write_rows, rows_start);
  commit_stage.start = stage_times::start();
  if (!interruptor->is_pulsed()) {
    // Every row landed or failed for a reason of its own, which every replica meets alike.
    version_claims.settle(claim);
    if (failure)
      std::rethrow_exception(failure);
    return;
  }
  // The interruptor fired while the write ran: a row whose index or replacement functions it stopped was left as
  // it was, so the store must not claim the write's version (nor may the writes recorded after it, which claim its
  // rows too). The replica counts as behind, and a backfill brings the rows; the caller does not acknowledge the
  // write. The rows that landed stay.
  if (superblock->get()->empty())
    acquire_superblock_for_write(txn.get(), &superblock);
  version_claims.withdraw(claim, metainfo.get(), superblock.get());
  throw interrupted_exc_t();
}

cluster_version_t store_t::metainfo_version(read_token_t *token, const signal_t *interruptor) {
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  open_superblock_for_read(token, &txn, &superblock, interruptor, false);
  return metainfo->get_version(superblock.get());
}

void store_t::migrate_metainfo(order_token_t, write_token_t *token, cluster_version_t from, cluster_version_t to,
                               const std::function<binary_blob_t(const region_t &, const binary_blob_t &)> &cb,
                               const signal_t *interruptor) {
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  open_superblock_for_write(1, write_durability_t::hard, token, &txn, &superblock, interruptor);
  metainfo->migrate(superblock.get(), from, to, cb);
}

void store_t::enter_stamp_lock(rwlock_in_line_t *acq_out, access_t access) {
  *acq_out = rwlock_in_line_t(&stamp_lock, access);
}

btree_slice_t *store_t::get_sindex_slice(const uuid_u &id) {
  auto it = secondary_index_slices.find(id);
  guarantee(it != secondary_index_slices.end());
  return it->second.get();
}
