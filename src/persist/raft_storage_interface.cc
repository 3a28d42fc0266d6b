// The table's Raft storage: loading it from and creating it in the metadata file, the write-through of every change,
// the byte forms of the stored header and snapshot, and the 16-digit index texts of the log keys.

#include "persist/raft_storage_interface.hpp"

#include <inttypes.h>

#include <algorithm>
#include <vector>

#include "base/archive/in_turn.hpp"
#include "core/concurrency/cond_var.hpp"

namespace {

// Keeps a table's Raft state in memory and its records in the metadata file in step. One
// constructor rebuilds the state from the stored keys, the other writes a given state out. After
// that, each store method opens its own write transaction, puts the change into it and makes the
// same change in state_, which get_state() hands out by pointer. The log is stored as one key per
// entry, so the methods derive the keys to write or erase from the bounds of the in-memory log and
// must read those bounds before they alter it. Loading relies on the fixed-width index texts,
// which make key order equal index order.
constexpr size_t LOG_INDEX_DIGITS = 16;

typedef metadata_file_t::key_t<raft_log_entry_t<table_raft_state_t>> log_key_t;

// Every log key of the table, as its suffix of the table's log prefix.
std::vector<std::string> stored_log_suffixes(metadata_file_t::read_txn_t *txn, const uuid_u &table_id) {
  std::vector<std::string> suffixes;
  cond_t never;
  // The suffixes are gathered before anything is done with them, so erase_storage() erases keys
  // only once the scan over them has ended. The value stream is ignored: no log entry is decoded
  // just to learn its key.
  txn->read_many_bin(
      metadata_key_table_raft_log_prefix(table_id).key,
      [&](const std::string &suffix, read_stream_t *) { suffixes.push_back(suffix); }, &never);
  return suffixes;
}

}  // namespace

// The order of the fields is the stored format, so deserialize() below has to name them in the
// same order. Writing exists for CLUSTER alone, while reading also takes v2_1 and v2_2.
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_raft_stored_header_t &x) {
  serialize_in_turn<W>(wm, x.current_term, x.voted_for, x.commit_index);
}

template <cluster_version_t W>
requires table_metadata_readable_version<W> archive_result_t deserialize(read_stream_t *s,
                                                                          table_raft_stored_header_t *x) {
  return deserialize_in_turn<W>(s, &x->current_term, &x->voted_for, &x->commit_index);
}

// The log's starting point is stored with the snapshot and not in the header, because the snapshot
// stands for the entries up to log_prev_index: one write replaces both.
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const table_raft_stored_snapshot_t &x) {
  serialize_in_turn<W>(wm, x.snapshot_state, x.snapshot_config, x.log_prev_index, x.log_prev_term);
}

template <cluster_version_t W>
requires table_metadata_readable_version<W> archive_result_t deserialize(read_stream_t *s,
                                                                          table_raft_stored_snapshot_t *x) {
  return deserialize_in_turn<W>(s, &x->snapshot_state, &x->snapshot_config, &x->log_prev_index, &x->log_prev_term);
}

// The template bodies are in this source file, so other sources can link only to the versions
// instantiated here. A further readable version needs a deserialize line for each of the two
// records.
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const table_raft_stored_header_t &);
template archive_result_t deserialize<cluster_version_t::v2_1>(read_stream_t *, table_raft_stored_header_t *);
template archive_result_t deserialize<cluster_version_t::v2_2>(read_stream_t *, table_raft_stored_header_t *);
template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *, table_raft_stored_header_t *);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const table_raft_stored_snapshot_t &);
template archive_result_t deserialize<cluster_version_t::v2_1>(read_stream_t *, table_raft_stored_snapshot_t *);
template archive_result_t deserialize<cluster_version_t::v2_2>(read_stream_t *, table_raft_stored_snapshot_t *);
template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *, table_raft_stored_snapshot_t *);

std::string log_index_to_str(uint64_t index) {
  static const char digits[] = "0123456789abcdef";
  std::string out(LOG_INDEX_DIGITS, '0');
  // Fills the text from its last character backwards, taking the lowest four bits each round. For
  // 26 the first round writes 'a' (26 & 0xf = 10), the second '1' and the others '0', which gives
  // "000000000000001a".
  for (size_t i = LOG_INDEX_DIGITS; i-- > 0; index >>= 4) out[i] = digits[index & 0xf];
  return out;
}

uint64_t str_to_log_index(const std::string &str) {
  guarantee(str.size() == 16);
  uint64_t index = 0;
  for (const char c : str) {
    uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      crash("bad character in str_to_log_index()");
    }
    // Moves the digits read so far up by four bits and puts the new one below them: for a text
    // ending in "1a" after zeros, index becomes 1 and then 1 << 4 | 10 = 26. Sixteen digits fill
    // the 64 bits exactly, so none is shifted out.
    index = index << 4 | digit;
  }
  return index;
}

metadata_file_t::key_t<table_raft_stored_header_t> metadata_key_table_raft_header(const uuid_u &table_id) {
  return metadata_file_t::key_t<table_raft_stored_header_t>("table.header/").suffix(uuid_to_str(table_id));
}

metadata_file_t::key_t<table_raft_stored_snapshot_t> metadata_key_table_raft_snapshot(const uuid_u &table_id) {
  return metadata_file_t::key_t<table_raft_stored_snapshot_t>("table.snapshot/").suffix(uuid_to_str(table_id));
}

// The closing slash belongs to the prefix, so that a scan hands back the bare index text, the only
// form str_to_log_index() accepts.
log_key_t metadata_key_table_raft_log_prefix(const uuid_u &table_id) {
  return log_key_t("table.log/").suffix(uuid_to_str(table_id) + "/");
}

log_key_t metadata_key_table_raft_log(const uuid_u &table_id, uint64_t index) {
  return metadata_key_table_raft_log_prefix(table_id).suffix(log_index_to_str(index));
}

table_raft_storage_interface_t::table_raft_storage_interface_t(metadata_file_t *file,
                                                               metadata_file_t::read_txn_t *txn,
                                                               const uuid_u &table_id, const signal_t *interruptor)
    : file_(file), table_id_(table_id) {
  const table_raft_stored_header_t header = txn->read(metadata_key_table_raft_header(table_id), interruptor);
  state_.current_term = header.current_term;
  state_.voted_for = header.voted_for;
  state_.commit_index = header.commit_index;

  table_raft_stored_snapshot_t snapshot = txn->read(metadata_key_table_raft_snapshot(table_id), interruptor);
  state_.snapshot_state = std::move(snapshot.snapshot_state);
  state_.snapshot_config = std::move(snapshot.snapshot_config);
  state_.log.prev_index = snapshot.log_prev_index;
  state_.log.prev_term = snapshot.log_prev_term;

  // The log's start must be set before this scan, since the first entry has to carry prev_index +
  // 1 and each later one the index after the entry just appended. With prev_index 10, the keys 11,
  // 12 and 14 fail the guarantee at 14, where 13 was due.
  state_t &state = state_;
  txn->read_many<raft_log_entry_t<table_raft_state_t>>(
      metadata_key_table_raft_log_prefix(table_id),
      [&](const std::string &index_str, const raft_log_entry_t<table_raft_state_t> &entry) {
        guarantee(str_to_log_index(index_str) == state.log.get_latest_index() + 1, "%" PRIu64 " ('%s') == %" PRIu64,
                  str_to_log_index(index_str), index_str.c_str(), state.log.get_latest_index() + 1);
        state.log.append(entry);
      },
      interruptor);
}

// Writes only the keys that the given state needs. Log keys left from an earlier storage of the
// same table would stay and break the next load, so a caller that replaces one runs
// erase_storage() first in the same transaction.
table_raft_storage_interface_t::table_raft_storage_interface_t(metadata_file_t *file,
                                                               metadata_file_t::write_txn_t *txn,
                                                               const uuid_u &table_id, const state_t &state)
    : file_(file), table_id_(table_id), state_(state) {
  cond_t never;
  write_header(txn);
  table_raft_stored_snapshot_t snapshot;
  snapshot.snapshot_state = state_.snapshot_state;
  snapshot.snapshot_config = state_.snapshot_config;
  snapshot.log_prev_index = state_.log.prev_index;
  snapshot.log_prev_term = state_.log.prev_term;
  txn->write(metadata_key_table_raft_snapshot(table_id_), snapshot, &never);
  // With an empty log the latest index equals prev_index, and the loop writes nothing.
  for (uint64_t i = state_.log.prev_index + 1; i <= state_.log.get_latest_index(); ++i) {
    txn->write(metadata_key_table_raft_log(table_id_, i), state_.log.get_entry_ref(i), &never);
  }
}

// Finds the log keys by scanning the file, so it needs no loaded storage object and does not
// depend on what any in-memory log holds.
void table_raft_storage_interface_t::erase_storage(metadata_file_t::write_txn_t *txn, const uuid_u &table_id) {
  cond_t never;
  txn->erase(metadata_key_table_raft_header(table_id), &never);
  txn->erase(metadata_key_table_raft_snapshot(table_id), &never);
  const log_key_t prefix = metadata_key_table_raft_log_prefix(table_id);
  for (const std::string &suffix : stored_log_suffixes(txn, table_id)) txn->erase(prefix.suffix(suffix), &never);
}

// The three fields share one record, so a change to one rewrites them all. Callers update state_
// first; the unchanged fields go out with their present values.
void table_raft_storage_interface_t::write_header(metadata_file_t::write_txn_t *txn) {
  cond_t never;
  table_raft_stored_header_t header;
  header.current_term = state_.current_term;
  header.voted_for = state_.voted_for;
  header.commit_index = state_.commit_index;
  txn->write(metadata_key_table_raft_header(table_id_), header, &never);
}

// Term and vote go out in one record, so the file cannot hold a new term beside the vote of an
// earlier one. The condition passed as interruptor is never pulsed, so the store is not
// interrupted halfway.
void table_raft_storage_interface_t::store_term_and_vote(uint64_t term, const raft_member_id_t &voted_for) {
  cond_t never;
  metadata_file_t::write_txn_t txn(file_, &never);
  state_.current_term = term;
  state_.voted_for = voted_for;
  write_header(&txn);
}

void table_raft_storage_interface_t::store_commit_index(uint64_t index) {
  cond_t never;
  metadata_file_t::write_txn_t txn(file_, &never);
  state_.commit_index = index;
  write_header(&txn);
}

void table_raft_storage_interface_t::store_log_tail(const raft_log_t<table_raft_state_t> &source,
                                                    uint64_t first_replaced) {
  const state_t &state = state_;
  // The replaced part may start anywhere in the present log or directly after its end. A lower
  // start would reach into the snapshot, a higher one would leave a gap that the next load
  // refuses.
  guarantee(first_replaced > state.log.prev_index);
  guarantee(first_replaced <= state.log.get_latest_index() + 1);
  cond_t never;
  metadata_file_t::write_txn_t txn(file_, &never);
  const uint64_t last = std::max(source.get_latest_index(), state_.log.get_latest_index());
  // Runs to the end of the longer log, so that old entries beyond the source's end are erased too.
  // If the present log ends at 9, the source at 7 and first_replaced is 6, keys 6 and 7 are
  // written and 8 and 9 erased.
  for (uint64_t i = first_replaced; i <= last; ++i) {
    if (i <= source.get_latest_index()) {
      txn.write(metadata_key_table_raft_log(table_id_, i), source.get_entry_ref(i), &never);
    } else {
      txn.erase(metadata_key_table_raft_log(table_id_, i), &never);
    }
  }
  // When the new entries start directly after the end there is nothing to cut off, and the
  // deletion is skipped.
  if (first_replaced != state_.log.get_latest_index() + 1) state_.log.delete_entries_from(first_replaced);
  for (uint64_t i = first_replaced; i <= source.get_latest_index(); ++i) state_.log.append(source.get_entry_ref(i));
}

void table_raft_storage_interface_t::store_log_entry(const raft_log_entry_t<table_raft_state_t> &entry) {
  cond_t never;
  metadata_file_t::write_txn_t txn(file_, &never);
  // The key is worked out before the append, which moves the latest index on; afterwards the same
  // expression would name the next index.
  txn.write(metadata_key_table_raft_log(table_id_, state_.log.get_latest_index() + 1), entry, &never);
  state_.log.append(entry);
}

void table_raft_storage_interface_t::store_snapshot(const table_raft_state_t &snapshot_state,
                                                    const raft_complex_config_t &snapshot_config, bool clear_log,
                                                    uint64_t prev_index, uint64_t prev_term, uint64_t commit_index) {
  // The in-memory log checks the new start (below) before the transaction ends: a failed check leaves the file as
  // it was.
  cond_t never;
  metadata_file_t::write_txn_t txn(file_, &never);
  state_.commit_index = commit_index;
  write_header(&txn);

  table_raft_stored_snapshot_t snapshot;
  snapshot.snapshot_state = snapshot_state;
  snapshot.snapshot_config = snapshot_config;
  snapshot.log_prev_index = prev_index;
  snapshot.log_prev_term = prev_term;
  txn.write(metadata_key_table_raft_snapshot(table_id_), snapshot, &never);

  // Erases the keys the new snapshot covers, or all of them when the log is cleared. With the old
  // prev_index 10, the log ending at 14 and the new prev_index 12, keys 11 and 12 go and 13 and 14
  // stay; with clear_log all four go. The minimum keeps the loop within keys that exist.
  const uint64_t erase_to =
      clear_log ? state_.log.get_latest_index() : std::min(prev_index, state_.log.get_latest_index());
  for (uint64_t i = state_.log.prev_index + 1; i <= erase_to; ++i) {
    txn.erase(metadata_key_table_raft_log(table_id_, i), &never);
  }

  state_.snapshot_state = snapshot_state;
  state_.snapshot_config = snapshot_config;
  // Only now may the in-memory log change, as the erase loop above needed its old bounds. A
  // cleared log starts afresh at the given index and term, whatever it held before.
  if (clear_log) {
    state_.log.entries.clear();
    state_.log.prev_index = prev_index;
    state_.log.prev_term = prev_term;
  } else {
    state_.log.delete_entries_to(prev_index, prev_term);
  }
}
