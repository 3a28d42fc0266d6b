#pragma once
// store_t: the storage of one CPU shard of a table region: a page cache over one block store holding the primary
// B-tree of documents, one B-tree per secondary index, the per-region metainfo in the superblock, the queues that
// feed index construction and the changefeed servers of its regions. Every operation takes its place in the store's
// one FIFO order through a token, waits for its turn and then for the superblock, and gives the token up as soon as
// it holds the superblock. Lock order, always: token turn, write_superblock_semaphore (writers), the table
// superblock, the secondary-index block, sindex_queue_lock, the index superblocks.

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base_path.hpp"
#include "btree/secondary_index.hpp"
#include "btree/stats.hpp"
#include "btree/superblock.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/new_semaphore.hpp"
#include "core/concurrency/rwlock.hpp"
#include "core/uuid.hpp"
#include "perfmon/core.hpp"
#include "store/store_metainfo.hpp"
#include "store/store_sindex.hpp"
#include "store/store_sindex_descriptions.hpp"
#include "store/store_sindex_lookup.hpp"
#include "store/store_version_claims.hpp"
#include "store/store_view.hpp"

class cache_balancer_t;
class cache_connection_t;
class cache_t;
class disk_io_service_t;
class query_context_t;
class serializer_t;
class txn_t;
struct qmo_modification_report_t;
class deletion_context_t;
class value_sizer_t;
template <class T>
class disk_backed_queue_wrapper_t;
namespace ql {
namespace changefeed {
class server_t;
}  // namespace changefeed
}  // namespace ql

// Whether opening a store resumes the index work its last run left pending.
enum class update_sindexes_t { UPDATE = 0, LEAVE_ALONE = 1 };

class store_t final : public store_view_t {
 public:
  // One index as writers maintain it: its slice, its entry and its superblock held for write.
  struct sindex_access_t {
    sindex_access_t(btree_slice_t *_btree, const sindex_name_t &_name, const secondary_index_t &_sindex,
                    sindex_description_t _description, std::unique_ptr<sindex_superblock_t> &&_superblock)
        : btree(_btree),
          name(_name),
          sindex(_sindex),
          description(std::move(_description)),
          superblock(std::move(_superblock)) {}

    btree_slice_t *btree;
    sindex_name_t name;
    secondary_index_t sindex;
    // The index's definition, read from sindex.definition, with its compiled function.
    sindex_description_t description;
    std::unique_ptr<sindex_superblock_t> superblock;
  };
  typedef std::vector<std::unique_ptr<sindex_access_t>> sindex_access_vector_t;

  typedef disk_backed_queue_wrapper_t<qmo_modification_report_t> sindex_queue_t;
  struct sindex_queue_entry_t {
    key_range_t range;
    sindex_queue_t *queue;
  };

  // A changefeed server found by a lookup, with the keep-alive lock that holds it; (null, empty) for none.
  typedef std::pair<ql::changefeed::server_t *, auto_drainer_t::lock_t> changefeed_server_ref_t;

  // create lays out a new store in the serializer's empty file; otherwise the store there is opened.
  store_t(const region_t &region, serializer_t *serializer, cache_balancer_t *balancer,
          const std::string &perfmon_name, bool create, perfmon_collection_t *parent_perfmon_collection,
          query_context_t *ctx, disk_io_service_t *io_backender, const base_path_t &base_path, uuid_u table_id,
          update_sindexes_t update_sindexes);
  // Drains every background job, then destroys the changefeed servers, the slices and the cache.
  ~store_t() override;

  // The store-view operations.
  void drop_changefeed_server(const region_t &shard_region) override;
  void take_read_token(read_token_t *token_out) override;
  void take_write_token(write_token_t *token_out) override;
  region_map_t<binary_blob_t> read_metainfo(order_token_t order_token, read_token_t *token, const region_t &region,
                                            const signal_t *interruptor) override;
  void write_metainfo(const region_map_t<binary_blob_t> &new_metainfo, order_token_t order_token,
                      write_token_t *token, write_durability_t durability, const signal_t *interruptor) override;
  void read(const read_t &read, read_response_t *response, read_token_t *token,
            const signal_t *interruptor) override;
  void write(const region_map_t<binary_blob_t> &new_metainfo, const write_t &write, write_response_t *response,
             write_durability_t durability, state_timestamp_t timestamp, order_token_t order_token,
             write_token_t *token, const signal_t *interruptor) override;
  continue_bool_t produce_backfill_pre_items(const region_map_t<state_timestamp_t> &start_point,
                                             backfill_pre_item_consumer_t *pre_item_consumer,
                                             const signal_t *interruptor) override;
  continue_bool_t produce_backfill_items(const region_map_t<state_timestamp_t> &start_point,
                                         backfill_pre_item_producer_t *pre_item_producer,
                                         backfill_item_consumer_t *item_consumer,
                                         backfill_memory_budget_t *memory_budget,
                                         const signal_t *interruptor) override;
  continue_bool_t apply_backfill_items(const region_t &region, backfill_item_producer_t *item_producer,
                                       const signal_t *interruptor) override;
  void wait_until_backfill_allowed(const signal_t *interruptor) override;
  bool is_backfill_allowed() override;
  void wipe_region(const binary_blob_t &zero_version, const region_t &subregion, write_durability_t durability,
                   const signal_t *interruptor) override;

  // The cluster version the stored metainfo was written in.
  cluster_version_t metainfo_version(read_token_t *token, const signal_t *interruptor);
  // Rewrites every metainfo blob through the callback, recording the new version.
  void migrate_metainfo(order_token_t order_token, write_token_t *token, cluster_version_t from,
                        cluster_version_t to,
                        const std::function<binary_blob_t(const region_t &, const binary_blob_t &)> &cb,
                        const signal_t *interruptor);

  // Runs the read inside an at_once_t stretch, without locks, when its turn has come and it may; false, with the
  // response and the token as they were, when it may not or would have had to wait.
  bool try_read_at_once(const read_t &read, read_response_t *response, read_token_t *token,
                        const signal_t *interruptor);

  // The two ways into the primary tree. A filled token is awaited (interruptibly) and emptied once the superblock
  // is held; an empty read token does not wait. A writer whose interruptor has fired by the time it holds the
  // superblock gives it up and throws interrupted_exc_t, having changed nothing.
  void open_superblock_for_read(read_token_t *token, std::unique_ptr<txn_t> *txn_out,
                                std::unique_ptr<real_superblock_t> *sb_out, const signal_t *interruptor,
                                bool use_snapshot);
  void open_superblock_for_write(int expected_change_count, write_durability_t durability, write_token_t *token,
                                 std::unique_ptr<txn_t> *txn_out, std::unique_ptr<real_superblock_t> *sb_out,
                                 const signal_t *interruptor);

  // Locks for write, below the secondary-index block, the superblocks of the indexes whose ids are in the set (all
  // of them, those being deleted included, without a set). False when a set was given and not all were found.
  bool open_sindex_superblocks_for_write(const std::optional<std::set<uuid_u>> &sindexes_to_acquire,
                                         buf_lock_t *sindex_block, sindex_access_vector_t *sindex_sbs_out);
  bool open_sindex_superblocks_for_write(buf_lock_t *sindex_block, sindex_access_vector_t *sindex_sbs_out);

  // The superblock of a ready index with its description and uuid, for a reader holding the table superblock
  // (which this releases). False when no entry not being deleted has the name; sindex_not_ready_exc_t when it is
  // being built.
  bool open_sindex_superblock_for_read(std::string_view name, const std::string &table_name,
                                       real_superblock_t *superblock,
                                       std::optional<sindex_superblock_t> *sindex_sb_out,
                                       sindex_description_t *description_out, uuid_u *sindex_uuid_out);

  // A write token's turn, then the table superblock for write and the secondary-index block below it for write;
  // the superblock is released once the block is held.
  void open_sindex_block_for_write(int expected_change_count, write_durability_t durability,
                                   const signal_t *interruptor, std::unique_ptr<txn_t> *txn_out,
                                   buf_lock_t *sindex_block_out);

  // The index-queue machinery. Every operation on the queue list is given a write place on sindex_queue_lock and
  // waits for it to be granted.
  void enter_sindex_queue_lock(buf_lock_t *sindex_block, rwlock_in_line_t *acq_out);
  void add_sindex_queue(sindex_queue_t *disk_backed_queue, const key_range_t &construction_range,
                        rwlock_in_line_t *acq);
  void remove_sindex_queue(sindex_queue_t *disk_backed_queue, rwlock_in_line_t *acq);
  void remove_sindex_queue_while_draining(sindex_queue_t *disk_backed_queue);
  void push_to_sindex_queues(const qmo_modification_report_t &mod_report, rwlock_in_line_t *acq);
  void push_to_sindex_queues(const std::vector<qmo_modification_report_t> &mod_reports, rwlock_in_line_t *acq);
  // Updates every index from the reports and queues them for the indexes under construction; with release the
  // secondary-index block is let go as soon as the index superblocks are held.
  void apply_reports_to_sindexes(txn_t *txn, buf_lock_t *sindex_block,
                                 const std::vector<qmo_modification_report_t> &mod_reports, bool release_sindex_block);

  // A place in line on stamp_lock, not yet granted.
  void enter_stamp_lock(rwlock_in_line_t *acq_out, access_t access);

  // Secondary-index administration; the interruptors are not used.
  void sindex_create(const std::string &name, const sindex_definition_t &definition, const signal_t *interruptor);
  void sindex_drop(const std::string &name, const signal_t *interruptor);
  void sindex_rename_batch(const std::map<std::string, std::string> &name_changes, const signal_t *interruptor);
  std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> sindex_list(const signal_t *interruptor);

  // Records the primary keys still to be built into the index; false when no entry has the id.
  bool set_sindex_remaining_range(const uuid_u &sindex_id, buf_lock_t *sindex_block, const key_range_t &range);
  // Removes, in passes of 32 entries, the index entries whose primary key lies in the range.
  void clear_sindex_entries(const uuid_u &sindex_id, const value_sizer_t *sizer,
                            const deletion_context_t *deletion_context, const key_range_t &pkey_range,
                            const signal_t *interruptor);
  // Frees the cleared tree of a deleted index and removes its entry and slice.
  void destroy_sindex_tree(const uuid_u &sindex_id);
  // The background job of a drop: clears the index and frees its tree; stops quietly when the store is destroyed.
  void erase_dropped_sindex(const secondary_index_t &sindex, auto_drainer_t::lock_t store_keepalive);
  // Clears and frees the indexes a drop left behind and resumes the unfinished constructions.
  void resume_sindex_work();

  // The changefeed-server registry.
  changefeed_server_ref_t get_or_make_changefeed_server(const region_t &region);
  changefeed_server_ref_t find_changefeed_server(const region_t &region, const rwlock_in_line_t *acq);
  changefeed_server_ref_t find_changefeed_server(const region_t &region);
  changefeed_server_ref_t find_changefeed_server_for_key(const store_key_t &key);
  std::pair<const std::map<region_t, std::unique_ptr<ql::changefeed::server_t>> *, std::unique_ptr<rwlock_acq_t>>
  access_changefeed_servers();

  // Runs the read's alternative on the held superblock and fills the response.
  void execute_read(const read_t &read, read_response_t *response, real_superblock_t *superblock,
                    const signal_t *interruptor);
  // Runs the write's alternative; the superblock passes into the row operations.
  void execute_write(const write_t &write, write_response_t *response, repli_timestamp_t timestamp,
                     std::unique_ptr<real_superblock_t> *superblock, const signal_t *interruptor);

  // Accessors for the rest of the store.
  perfmon_collection_t *get_perfmon_collection() { return &perfmon_collection; }
  cache_t *get_cache() const { return cache.get(); }
  cache_connection_t *get_general_cache_conn() const { return general_cache_conn.get(); }
  btree_slice_t *get_sindex_slice(const uuid_u &id);
  disk_io_service_t *get_io_backender() const { return io_backender_; }
  const base_path_t &get_base_path() const { return base_path_; }
  query_context_t *get_ctx() const { return ctx; }
  const uuid_u &get_table_id() const { return table_id; }
  auto_drainer_t *get_drainer() { return &drainer; }

  fifo_enforcer_source_t main_token_source;
  fifo_enforcer_sink_t main_token_sink;

  perfmon_collection_t perfmon_collection;
  std::unique_ptr<cache_t> cache;
  std::unique_ptr<cache_connection_t> general_cache_conn;
  std::unique_ptr<btree_slice_t> btree;
  disk_io_service_t *io_backender_;
  base_path_t base_path_;
  perfmon_membership_t perfmon_collection_membership;

  std::unique_ptr<store_metainfo_map_t> metainfo;
  // The versions that running writes recorded in the metainfo.
  version_claims_t version_claims;

  std::map<uuid_u, std::unique_ptr<btree_slice_t>> secondary_index_slices;

  std::vector<sindex_queue_entry_t> sindex_queues;
  rwlock_t sindex_queue_lock;

  rwlock_t stamp_lock;

  query_context_t *ctx;

  std::map<region_t, std::unique_ptr<ql::changefeed::server_t>> changefeed_servers;
  rwlock_t changefeed_servers_lock;

  uuid_u table_id;

  // Index constructions running now: start time in microseconds and the fraction built so far.
  std::map<uuid_u, std::pair<uint64_t, const double *>> sindex_progress;

  // At most two writers wait for the superblock at a time.
  new_semaphore_t write_superblock_semaphore;

  // Held by index post-construction; backfill into the store waits for a read place on it.
  rwlock_t postcon_lock;

  // The indexes' definitions, each read and compiled once.
  store_sindex_descriptions_t sindex_descriptions;
  // The index list as reads look it up.
  store_sindex_lookup_t sindex_lookup;
  // The secondary-index block's id, which the table's creation wrote into the superblock for good: read once when
  // the store opens, so that reads need not read the superblock's bytes for it.
  block_id_t sindex_block_id = NULL_BLOCK_ID;

  auto_drainer_t drainer;

 private:
  // The new entry's id; none when the name is taken.
  std::optional<uuid_u> add_sindex_entry(const sindex_name_t &name, const std::vector<char> &opaque_definition,
                                         buf_lock_t *sindex_block);
  // Moves the index to its deleted name; false when it did not exist.
  bool retire_sindex(buf_lock_t *sindex_block, const sindex_name_t &name);
  // The superblock for write in the transaction, through a unit of write_superblock_semaphore like every writer.
  void acquire_superblock_for_write(txn_t *txn, std::unique_ptr<real_superblock_t> *sb_out);
  // The table superblock for write outside the token order (index administration), and the secondary-index block
  // below it for write; the superblock is released once the block is held.
  void open_sindex_block_for_admin(std::unique_ptr<txn_t> *txn_out, buf_lock_t *sindex_block_out);
  // Clears every entry of the index (freeing the blocks it holds when live) and frees its tree; stops quietly when
  // the store is being destroyed.
  void clear_and_destroy_sindex(const uuid_u &sindex_id, bool live, auto_drainer_t::lock_t store_keepalive);
};

// Builds the entries of the index for the primary keys of the range, in the background, holding the drainer lock.
void start_sindex_post_construction(const uuid_u &sindex_id, const key_range_t &construction_range, store_t *store,
                                    auto_drainer_t::lock_t store_keepalive);
