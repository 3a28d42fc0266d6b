// The window of one limit subscription on one shard region: collecting row changes, committing them, refilling
// from the B-tree and telling the client.

#include "store/changefeed/limit_manager.hpp"

#include <utility>

#include "base/errors.hpp"
#include "query/apply_ops.hpp"
#include "query/transform.hpp"
#include "store/btree_range_scans.hpp"
#include "store/changefeed/server.hpp"

namespace ql {
namespace changefeed {

namespace {

// Keeps the leading rows of a sorted range in item_queue_, whose first entry is the boundary row.
// del and add only collect changes in deleted_ and added_; commit then applies them to the window,
// refills it through read_more when it runs short, and sends the client the differences. All three
// need a write place that is already granted, which is checked here and not waited for.
void check_spot(rwlock_in_line_t *spot) {
  guarantee(spot->access() == access_t::write);
  guarantee(spot->write_signal()->is_pulsed());
}

// The rows of a limit read's answer; its error is raised.
raw_stream_t rows_of(rget_read_response_t *resp) {
  grouped_t<ql::stream_t> *gs = std::get_if<grouped_t<ql::stream_t>>(&resp->result.as_variant());
  if (gs == nullptr) {
    const exc_t *exc = std::get_if<exc_t>(&resp->result.as_variant());
    guarantee(exc != nullptr);
    throw *exc;
  }
  // The limit reads made here are ungrouped and cover one region, so at most one group with at
  // most one substream is accepted; either may be missing when nothing matched.
  if (gs->m.empty())
    return raw_stream_t();
  guarantee(gs->m.size() == 1);
  ql::stream_t &stream = gs->m.begin()->second;
  guarantee(stream.substreams.size() <= 1);
  if (stream.substreams.empty())
    return raw_stream_t();
  return std::move(stream.substreams.begin()->second.stream);
}

}  // namespace

limit_manager_t::limit_manager_t(rwlock_in_line_t *clients_spot, region_t region, std::string table,
                                 std::optional<uuid_u> sindex_id, query_context_t *ctx, global_optargs_t optargs,
                                 auth::user_context_t user_context, uuid_u uuid, server_t *parent,
                                 changefeed_client_addr_t client_addr, keyspec_t::limit_t spec, limit_order_t order,
                                 std::vector<item_t> &&initial_items)
    : region_(std::move(region)),
      table_(std::move(table)),
      sindex_id_(std::move(sindex_id)),
      uuid_(uuid),
      parent_(parent),
      client_addr_(client_addr),
      spec_(std::move(spec)),
      order_(order),
      item_queue_(order) {
  guarantee(clients_spot->read_signal()->is_pulsed());
  env_ = std::make_unique<env_t>(ctx, return_empty_normal_batches_t::NO, drainer_.lock().get_drain_signal(),
                                 portable_env_t(std::move(optargs), std::move(user_context)), nullptr);
  guarantee(ops_.size() == 0);
  for (const transform_spec_t &t : spec_.range.transforms) ops_.push_back(new_transform_op(t));
  guarantee(item_queue_.size() == 0);
  for (const item_t &item : initial_items) {
    const bool inserted = item_queue_.insert(item);
    guarantee(inserted);
  }
  // The loop above copied each row into the window, so the vector itself can be moved into the
  // message.
  send(msg_t(msg_t::limit_start_t{uuid_, std::move(initial_items)}));
}

limit_manager_t::~limit_manager_t() {}

void limit_manager_t::send(msg_t &&msg) {
  if (parent_->is_draining())
    return;
  parent_->send_to_limit_client(client_addr_, std::move(msg));
}

void limit_manager_t::add(rwlock_in_line_t *spot, const store_key_t &key, is_primary_t is_primary,
                          const datum_t &sort_value, const datum_t &row) {
  check_spot(spot);
  guarantee((is_primary == is_primary_t::NO) == static_cast<bool>(spec_.range.sindex));
  if (is_primary == is_primary_t::YES ? !region_.inner.contains_key(key)
                                      : spec_.range.datumspec.copies_of(sort_value) == 0) {
    return;
  }
  std::optional<datum_t> transformed = apply_ops(row, ops_, env_.get(), sort_value);
  if (!transformed)
    return;
  const auto pair =
      added_.emplace(key_to_mangled_primary(key, is_primary), std::make_pair(sort_value, std::move(*transformed)));
  guarantee(pair.second);
}

// Cancels a row still waiting in added_, else records the deletion. An update must therefore call
// del before add: the other way round, del would erase the new row and the old one would stay in
// the window. Keys outside the window may be passed, since commit ignores them.
void limit_manager_t::del(rwlock_in_line_t *spot, const store_key_t &key, is_primary_t is_primary) {
  check_spot(spot);
  const std::string s = key_to_mangled_primary(key, is_primary);
  if (added_.erase(s) == 0) {
    const bool inserted = deleted_.insert(s).second;
    guarantee(inserted);
  }
}

// Settles the rows that trimming pushed out. One that entered during this commit was never
// reported, so it is just forgotten; one the client knows goes into gone. A key already in gone
// that came back and was trimmed again stays there.
void limit_manager_t::note_trimmed(const std::vector<std::string> &removed, item_queue_t *new_rows,
                                   std::set<std::string> *gone) {
  for (const std::string &key : removed) {
    auto it = new_rows->find(key);
    if (it != new_rows->end()) {
      new_rows->erase_at(it);
    } else {
      const bool inserted = gone->insert(key).second;
      guarantee(inserted);
    }
  }
}

void limit_manager_t::commit(rwlock_in_line_t *spot, const refill_ref_t &ref) {
  check_spot(spot);
  if (added_.empty() && deleted_.empty())
    return;
  std::optional<item_t> old_first;
  // Copied before the deletions, which may remove the boundary row itself: it marks how far into
  // the range the window reached, and both the test on added rows and the refill start from there.
  if (item_queue_.size() != 0)
    old_first = item_of(item_queue_.first());
  item_queue_t new_rows(order_);
  std::set<std::string> gone;
  for (const std::string &key : deleted_) {
    auto it = item_queue_.find(key);
    if (it != item_queue_.end()) {
      item_queue_.erase_at(it);
      const bool inserted = gone.insert(key).second;
      guarantee(inserted);
    }
  }
  deleted_.clear();
  bool left_outside = false;
  for (const auto &pair : added_) {
    const item_t item(pair.first, pair.second);
    // A row that does not come after the boundary belongs in the window.
    if (!old_first || !order_.before(item, *old_first)) {
      const bool inserted = item_queue_.insert(item);
      guarantee(inserted);
      const bool new_inserted = new_rows.insert(item);
      guarantee(new_inserted);
    } else {
      // Rows past the boundary are not inserted directly, because stored rows outside the window
      // may precede them. With limit 3 and window 10, 20, 30, deleting 20 and adding 50 must bring
      // in a stored 40, which the refill finds.
      left_outside = true;
    }
  }
  added_.clear();
  note_trimmed(item_queue_.trim_to(spec_.limit), &new_rows, &gone);
  // A short window with nothing gone and nothing left outside already holds the whole range, so no
  // read is needed.
  if (item_queue_.size() < spec_.limit && (!gone.empty() || left_outside)) {
    std::vector<item_t> more;
    try {
      more = read_more(ref, old_first);
    } catch (const exc_t &e) {
      // The window has already changed by now, but none of this commit's changes are sent; the
      // client gets only the stop message.
      abort(e);
      return;
    }
    for (const item_t &item : more) {
      if (item_queue_.insert(item)) {
        const bool added_insert = new_rows.insert(item);
        guarantee(added_insert);
      }
    }
    note_trimmed(item_queue_.trim_to(spec_.limit), &new_rows, &gone);
  }
  std::set<std::string> only_gone;
  // A key in both sets is a row that changed and stayed, sent as a change under its own key. These
  // go first so that the pairing below can't give such a row away as the replacement for another
  // key.
  for (const std::string &key : gone) {
    auto it = new_rows.find(key);
    if (it != new_rows.end()) {
      send(msg_t(msg_t::limit_change_t{uuid_, key, item_of(it)}));
      new_rows.erase_at(it);
    } else {
      only_gone.insert(key);
    }
  }
  // With limit 3 and window 10, 20, 30, deleting 20 while adding 15 gives one message that
  // replaces 20 by 15. Keys left without a replacement shrink the client's window.
  for (const std::string &key : only_gone) {
    std::optional<item_t> replacement;
    if (new_rows.size() != 0) {
      replacement = item_of(new_rows.first());
      new_rows.erase_at(new_rows.first());
    }
    send(msg_t(msg_t::limit_change_t{uuid_, key, std::move(replacement)}));
  }
  for (auto it = new_rows.begin(); it != new_rows.end(); ++it)
    send(msg_t(msg_t::limit_change_t{uuid_, std::nullopt, item_of(it)}));
}

std::vector<item_t> limit_manager_t::read_more(const refill_ref_t &ref, const std::optional<item_t> &boundary) {
  guarantee(item_queue_.size() < spec_.limit);
  size_t n = spec_.limit - item_queue_.size();
  const sorting_t sorting = order_.sorting();
  if (sorting != sorting_t::ASCENDING && sorting != sorting_t::DESCENDING)
    unreachable();
  const store_key_t last_key = sorting == sorting_t::DESCENDING ? store_key_t::max() : store_key_t::min();
  rget_read_response_t resp;
  is_primary_t is_primary;
  if (const primary_ref_t *primary = std::get_if<primary_ref_t>(&ref)) {
    is_primary = is_primary_t::YES;
    key_range_t range = region_.inner;
    if (boundary) {
      // Primary keys are unique, so the read can begin just past the boundary: ascending from the
      // next key, descending from below the key itself.
      store_key_t key = mangled_primary_to_pkey(boundary->first);
      if (sorting == sorting_t::ASCENDING) {
        // A key past the largest leaves nothing to read.
        if (!key.increment())
          return {};
        range.left = key;
      } else {
        range.right = key_range_t::right_bound_t(key);
      }
    }
    if (range.is_empty())
      return {};
    const terminal_spec_t terminal(
        limit_read_t{is_primary, static_cast<uint32_t>(n), region_, last_key, sorting, &ops_});
    primary_range_scan(primary->btree, region_, range, std::nullopt, primary->superblock, env_.get(),
                       batchspec_t::all(), {}, terminal, sorting, &resp, release_superblock_t::KEEP);
  } else {
    const sindex_ref_t &sindex = std::get<sindex_ref_t>(ref);
    is_primary = is_primary_t::NO;
    guarantee(spec_.range.sindex);
    const bool is_range =
        spec_.range.datumspec.visit([](const datum_range_t &) { return true; }, [](const auto &) { return false; });
    r_sanity_check(is_range);
    datum_range_t range = spec_.range.datumspec.enclosing_range();
    if (boundary) {
      // Several index rows can share a sort value, so the bound is closed and n grows by those
      // already held. With limit 3 and window 10, 20, 20, deleting 10 gives n = 1, raised to 3:
      // the two known rows, which commit's insert refuses, and one new one.
      const datum_t &value = boundary->second.first;
      range = sorting == sorting_t::ASCENDING ? range.with_left_bound(value, key_range_t::closed)
                                              : range.with_right_bound(value, key_range_t::closed);
      // The rows at the boundary's value are read again; the window has them already.
      for (auto it = item_queue_.begin(); it != item_queue_.end() && (*it)->second.first == value; ++it) ++n;
    }
    const terminal_spec_t terminal(
        limit_read_t{is_primary, static_cast<uint32_t>(n), region_, last_key, sorting, &ops_});
    const quql_version_t version = sindex.sindex_info->latest_compatible_quql_version;
    secondary_range_scan(sindex.btree, region_, datumspec_t(range), range.to_index_key_range(version), true,
                         sindex.superblock, env_.get(), batchspec_t::all(), {}, terminal, region_.inner, sorting,
                         require_sindex_val_t::YES, *sindex.sindex_info, &resp, release_superblock_t::KEEP);
  }
  raw_stream_t rows = rows_of(&resp);
  // An index read is not held to n here; the truncation below brings it down.
  if (is_primary == is_primary_t::YES)
    guarantee(rows.size() <= n);
  return mangle_sort_truncate_stream(std::move(rows), is_primary, sorting, n);
}

void limit_manager_t::abort(exc_t error) {
  aborted_ = true;
  send(msg_t(msg_t::limit_stop_t{uuid_, std::move(error)}));
}

// Copies the rows in queue order, so the boundary row comes first.
std::vector<item_t> limit_manager_t::window() const {
  std::vector<item_t> out;
  for (auto it = item_queue_.begin(); it != item_queue_.end(); ++it) out.push_back(item_of(it));
  return out;
}

}  // namespace changefeed
}  // namespace ql
