#pragma once
// The Raft log of a replicated state machine: its entries, the retained part of the log after the last snapshot,
// and the whole state a member keeps across restarts, with their byte forms. Generic over the replicated state
// type, which provides a nested change_t, apply_change(const change_t &) and archive functions for both.

#include <stdint.h>

#include <deque>
#include <optional>

#include "base/archive/stl_types.hpp"
#include "base/archive/varint.hpp"
#include "base/errors.hpp"
#include "raft/raft_config.hpp"

enum class raft_log_entry_type_t : int32_t { regular = 0, config = 1, noop = 2 };

template <class state_t>
class raft_log_entry_t {
 public:
  raft_log_entry_type_t type = raft_log_entry_type_t::regular;
  uint64_t term = 0;
  // Present exactly on regular entries.
  std::optional<typename state_t::change_t> change;
  // Present exactly on config entries.
  std::optional<raft_complex_config_t> config;

  bool operator==(const raft_log_entry_t &other) const = default;
};

template <class state_t>
class raft_log_t {
 public:
  // The last index folded into the snapshot and its term; 0 and 0 before anything was folded.
  uint64_t prev_index = 0;
  uint64_t prev_term = 0;
  // entries[k] has the index prev_index + 1 + k.
  std::deque<raft_log_entry_t<state_t>> entries;

  uint64_t get_latest_index() const { return prev_index + entries.size(); }

  // prev_index <= index <= the latest index.
  uint64_t get_entry_term(uint64_t index) const {
    guarantee(index >= prev_index, "the log doesn't go back this far");
    guarantee(index <= get_latest_index(), "the log doesn't go forward this far");
    return index == prev_index ? prev_term : entries[index - prev_index - 1].term;
  }

  // prev_index < index <= the latest index.
  const raft_log_entry_t<state_t> &get_entry_ref(uint64_t index) const {
    check_stored(index);
    return entries[index - prev_index - 1];
  }

  // Removes the entries from index to the end; prev_index < index <= the latest index.
  void delete_entries_from(uint64_t index) {
    check_stored(index);
    entries.erase(entries.begin() + (index - prev_index - 1), entries.end());
  }

  // Folds the entries up to and including index into the snapshot point; an index beyond the log drops every entry.
  void delete_entries_to(uint64_t index, uint64_t index_term) {
    guarantee(index > prev_index, "the log doesn't go back this far");
    if (index > get_latest_index()) {
      entries.clear();
    } else {
      guarantee(index_term == get_entry_term(index));
      entries.erase(entries.begin(), entries.begin() + (index - prev_index));
    }
    prev_index = index;
    prev_term = index_term;
  }

  void append(const raft_log_entry_t<state_t> &entry) { entries.push_back(entry); }

  bool operator==(const raft_log_t &other) const = default;

 private:
  void check_stored(uint64_t index) const {
    guarantee(index > prev_index, "the log doesn't go back this far");
    guarantee(index <= get_latest_index(), "the log doesn't go forward this far");
  }
};

template <class state_t>
class raft_persistent_state_t {
 public:
  uint64_t current_term = 0;
  // Nil when no vote was cast in current_term.
  raft_member_id_t voted_for;
  // The state and configuration as of log.prev_index.
  state_t snapshot_state;
  raft_complex_config_t snapshot_config;
  raft_log_t<state_t> log;
  // log.prev_index <= commit_index <= log.get_latest_index().
  uint64_t commit_index = 0;

  bool operator==(const raft_persistent_state_t &other) const = default;
};

// A group's first persistent state: term 0, no vote, the given state and configuration at index 0.
template <class state_t>
raft_persistent_state_t<state_t> make_initial_raft_persistent_state(const state_t &state,
                                                                    const raft_config_t &config) {
  raft_persistent_state_t<state_t> ps;
  ps.snapshot_state = state;
  ps.snapshot_config.config = config;
  return ps;
}

namespace raft_archive {

archive_result_t read_entry_type(read_stream_t *s, raft_log_entry_type_t *type);

}  // namespace raft_archive

template <cluster_version_t W, class state_t>
void serialize(write_message_t *wm, const raft_log_entry_t<state_t> &e) {
  static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
  serialize<W>(wm, static_cast<uint8_t>(e.type));
  serialize<W>(wm, e.term);
  serialize<W>(wm, e.change);
  serialize<W>(wm, e.config);
}

// The change is read with the same version's reader. An entry is read as stored, whatever parts it holds beside its
// type: the entries of a file are kept as they were written, by this release or an older one.
template <cluster_version_t W, class state_t>
archive_result_t deserialize(read_stream_t *s, raft_log_entry_t<state_t> *e) {
  static_assert(W >= cluster_version_t::v2_1, "Raft log entries exist from v2_1 on");
  archive_result_t res = raft_archive::read_entry_type(s, &e->type);
  if (res != archive_result_t::SUCCESS) return res;
  res = deserialize<W>(s, &e->term);
  if (res != archive_result_t::SUCCESS) return res;
  res = deserialize<W>(s, &e->change);
  if (res != archive_result_t::SUCCESS) return res;
  return deserialize<W>(s, &e->config);
}

// Whether the entry holds what applying it needs: a regular entry its change, a config entry its configuration.
template <class state_t>
bool can_be_applied(const raft_log_entry_t<state_t> &e) {
  return (e.type != raft_log_entry_type_t::regular || e.change.has_value()) &&
         (e.type != raft_log_entry_type_t::config || e.config.has_value());
}

template <cluster_version_t W, class state_t>
void serialize(write_message_t *wm, const raft_log_t<state_t> &log) {
  static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
  serialize<W>(wm, log.prev_index);
  serialize<W>(wm, log.prev_term);
  serialize_varint_uint64(wm, log.entries.size());
  for (const raft_log_entry_t<state_t> &e : log.entries) serialize<W>(wm, e);
}

template <cluster_version_t W, class state_t>
archive_result_t deserialize(read_stream_t *s, raft_log_t<state_t> *log) {
  static_assert(W == cluster_version_t::CLUSTER, "Raft logs are read in the current version only");
  archive_result_t res = deserialize<W>(s, &log->prev_index);
  if (res != archive_result_t::SUCCESS) return res;
  res = deserialize<W>(s, &log->prev_term);
  if (res != archive_result_t::SUCCESS) return res;
  uint64_t count;
  res = archive_internal::deserialize_count(s, &count);
  if (res != archive_result_t::SUCCESS) return res;
  log->entries.clear();
  // Entries are appended as they arrive, so a count larger than the stream costs nothing up front.
  for (uint64_t i = 0; i < count; ++i) {
    log->entries.emplace_back();
    res = deserialize<W>(s, &log->entries.back());
    if (res != archive_result_t::SUCCESS) return res;
    // A log comes from another server, whose member would apply it here: an entry that applying would find
    // without its change or configuration is refused, not kept to stop the server later.
    if (!can_be_applied(log->entries.back())) return archive_result_t::RANGE_ERROR;
  }
  return archive_result_t::SUCCESS;
}

template <cluster_version_t W, class state_t>
void serialize(write_message_t *wm, const raft_persistent_state_t<state_t> &ps) {
  static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
  serialize<W>(wm, ps.current_term);
  serialize<W>(wm, ps.voted_for);
  serialize<W>(wm, ps.snapshot_state);
  serialize<W>(wm, ps.snapshot_config);
  serialize<W>(wm, ps.log);
  serialize<W>(wm, ps.commit_index);
}

// A commit index outside [log.prev_index, log.get_latest_index()] is RANGE_ERROR: a member cannot be built on it.
template <cluster_version_t W, class state_t>
archive_result_t deserialize(read_stream_t *s, raft_persistent_state_t<state_t> *ps) {
  static_assert(W == cluster_version_t::CLUSTER, "Raft states are read in the current version only");
  archive_result_t res = deserialize<W>(s, &ps->current_term);
  if (res != archive_result_t::SUCCESS) return res;
  res = deserialize<W>(s, &ps->voted_for);
  if (res != archive_result_t::SUCCESS) return res;
  res = deserialize<W>(s, &ps->snapshot_state);
  if (res != archive_result_t::SUCCESS) return res;
  res = deserialize<W>(s, &ps->snapshot_config);
  if (res != archive_result_t::SUCCESS) return res;
  res = deserialize<W>(s, &ps->log);
  if (res != archive_result_t::SUCCESS) return res;
  res = deserialize<W>(s, &ps->commit_index);
  if (res != archive_result_t::SUCCESS) return res;
  if (ps->commit_index < ps->log.prev_index || ps->commit_index > ps->log.get_latest_index()) {
    return archive_result_t::RANGE_ERROR;
  }
  return archive_result_t::SUCCESS;
}
