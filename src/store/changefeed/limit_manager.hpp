#pragma once
// ql::changefeed::limit_manager_t: the storage side of one limit subscription on one shard region. It keeps the
// first N rows of an ordered range (by the primary key or a secondary index), collects the rows that the store's
// writes add and remove, and at each commit works out how the window changes, reads further rows from the B-tree
// when rows left it, and tells its client: limit_start_t with the first rows, then one limit_change_t per row
// replaced, removed or added, and limit_stop_t when it fails. The change server owns it and drives it from the
// store's write path.

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "btree/nodes/keys.hpp"
#include "btree/stats.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/rwlock.hpp"
#include "core/uuid.hpp"
#include "query/changefeed/limit_item.hpp"
#include "query/changefeed_keyspec.hpp"
#include "query/env.hpp"
#include "query/optargs.hpp"
#include "region/hash_region.hpp"
#include "shard/read_ops.hpp"
#include "store/btree_sindex_description.hpp"

class superblock_t;
class query_context_t;

namespace ql {

class op_t;

namespace changefeed {

class server_t;

// Where a refill of a primary-key window reads: the primary B-tree and its superblock.
struct primary_ref_t {
  btree_slice_t *btree;
  superblock_t *superblock;
};
// Where a refill of an index window reads: the index's B-tree, its superblock and its description.
struct sindex_ref_t {
  btree_slice_t *btree;
  superblock_t *superblock;
  const sindex_description_t *sindex_info;
};
typedef std::variant<primary_ref_t, sindex_ref_t> refill_ref_t;

class limit_manager_t {
 public:
  // The clients spot holds its read signal. Sends limit_start_t with the initial rows (the store's first read, cut
  // to the limit) as the subscription's first message.
  limit_manager_t(rwlock_in_line_t *clients_spot, region_t region, std::string table, std::optional<uuid_u> sindex_id,
                  query_context_t *ctx, global_optargs_t optargs, auth::user_context_t user_context, uuid_u uuid,
                  server_t *parent, changefeed_client_addr_t client_addr, keyspec_t::limit_t spec, limit_order_t order,
                  std::vector<item_t> &&initial_items);
  // Waits for the work that holds locks on its drainer; sends nothing.
  ~limit_manager_t();
  limit_manager_t(const limit_manager_t &) = delete;
  limit_manager_t &operator=(const limit_manager_t &) = delete;

  // The row under the key now has this value (after the transforms; nothing happens when they drop it).
  void add(rwlock_in_line_t *spot, const store_key_t &key, is_primary_t is_primary, const datum_t &sort_value,
           const datum_t &row);
  // The row that had the key no longer has it.
  void del(rwlock_in_line_t *spot, const store_key_t &key, is_primary_t is_primary);
  // Applies the adds and deletes since the last commit and tells the client; reads where the reference says when
  // rows left the window. Does nothing when nothing was added or deleted.
  void commit(rwlock_in_line_t *spot, const refill_ref_t &ref);
  // Marks the manager failed and sends limit_stop_t with the error.
  void abort(exc_t error);

  bool is_aborted() const { return aborted_; }
  const uuid_u &get_uuid() const { return uuid_; }
  const std::optional<uuid_u> &get_sindex_id() const { return sindex_id_; }
  const key_range_t &key_range() const { return region_.inner; }
  rwlock_t *get_lock() { return &lock_; }
  auto_drainer_t *get_drainer() { return &drainer_; }
  // The current window, first the row that falls out first; for tests.
  std::vector<item_t> window() const;

 private:
  void send(msg_t &&msg);
  // Reads the rows missing from a window below the limit, from the boundary on.
  std::vector<item_t> read_more(const refill_ref_t &ref, const std::optional<item_t> &boundary);
  // Takes the removed keys out of new_rows, or notes them as gone.
  static void note_trimmed(const std::vector<std::string> &removed, item_queue_t *new_rows,
                           std::set<std::string> *gone);

  const region_t region_;
  const std::string table_;
  const std::optional<uuid_u> sindex_id_;
  const uuid_u uuid_;
  std::unique_ptr<env_t> env_;
  server_t *const parent_;
  const changefeed_client_addr_t client_addr_;
  const keyspec_t::limit_t spec_;
  std::vector<std::unique_ptr<op_t>> ops_;
  const limit_order_t order_;
  item_queue_t item_queue_;
  std::map<std::string, std::pair<datum_t, datum_t>> added_;
  std::set<std::string> deleted_;
  bool aborted_ = false;
  rwlock_t lock_;
  auto_drainer_t drainer_;
};

}  // namespace changefeed
}  // namespace ql
