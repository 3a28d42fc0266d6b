#pragma once
// A fixed sequence of changes to a table's Raft storage and branch history, for tests that compare what the
// metadata file gives back with an in-memory model: change n is a function of n and of the state it is applied to,
// so a model and a stored copy that agree keep agreeing, and a reopened copy tells how many changes it holds.

#include <stdint.h>

#include <set>

#include "contract/contract_metadata.hpp"
#include "raft/memory_raft_storage.hpp"
#include "raft/raft_form_bytes.hpp"
#include "raft/raft_storage_interface.hpp"
#include "replication/branch_history_manager.hpp"
#include "replication/memory_branch_history.hpp"
#include "replication/test_branches.hpp"

namespace persist_test {

typedef raft_persistent_state_t<table_raft_state_t> raft_state_t;
typedef raft_test::memory_raft_storage_t<table_raft_state_t> model_raft_storage_t;

// A table's first Raft state: one voting member, term 0, an empty log.
inline raft_state_t initial_raft_state() {
  raft_config_t config;
  config.voting_members.insert(raft_test::member(0x01));
  return make_initial_raft_persistent_state(table_raft_state_t(), config);
}

// An entry of the given term that names n, so that entries differ.
inline raft_log_entry_t<table_raft_state_t> entry_of(uint64_t n, uint64_t term) {
  raft_log_entry_t<table_raft_state_t> e;
  e.term = term;
  if (n % 2 == 0) {
    e.type = raft_log_entry_type_t::noop;
  } else {
    table_raft_state_t::change_t::new_member_ids_t change;
    change.added_members[server_id_t::from_uuid(branch_test::branch(static_cast<uint8_t>(n)))] =
        raft_test::member(static_cast<uint8_t>(n));
    e.change = table_raft_state_t::change_t(change);
  }
  return e;
}

// Change n of the Raft storage: a vote, appends, a commit, a tail replacement, snapshots with and without clearing.
inline void apply_raft_op(raft_storage_interface_t<table_raft_state_t> *storage, uint64_t n) {
  const raft_state_t &s = *storage->get_state();
  const uint64_t latest = s.log.get_latest_index();
  switch (n % 8) {
    case 0:
      storage->store_term_and_vote(s.current_term + 1, raft_test::member(static_cast<uint8_t>(n)));
      break;
    case 1:
    case 2:
    case 3:
      storage->store_log_entry(entry_of(n, s.current_term));
      break;
    case 4:
      storage->store_commit_index(latest > s.log.prev_index ? latest - 1 : latest);
      break;
    case 5: {
      // Replaces the last entry and adds one.
      if (latest == s.log.prev_index) {
        storage->store_log_entry(entry_of(n, s.current_term));
        break;
      }
      raft_log_t<table_raft_state_t> source = s.log;
      source.delete_entries_from(latest);
      source.append(entry_of(n, s.current_term));
      source.append(entry_of(n + 1, s.current_term));
      storage->store_log_tail(source, latest);
      break;
    }
    case 6:
    case 7: {
      table_raft_state_t state = s.snapshot_state;
      state.member_ids[server_id_t::from_uuid(branch_test::branch(static_cast<uint8_t>(n)))] =
          raft_test::member(static_cast<uint8_t>(n));
      const bool clear = n % 16 == 7;
      const uint64_t index = clear ? latest + 2 : (s.commit_index > s.log.prev_index ? s.commit_index : latest);
      if (!clear && index == s.log.prev_index) {
        storage->store_log_entry(entry_of(n, s.current_term));
        break;
      }
      const uint64_t term = clear ? s.current_term : s.log.get_entry_term(index);
      storage->store_snapshot(state, s.snapshot_config, clear, index, term, index);
      break;
    }
  }
}

// A certificate that names n.
inline branch_birth_certificate_t certificate_of(uint64_t n) {
  branch_birth_certificate_t c;
  c.initial_timestamp = state_timestamp_t{n};
  c.origin = region_map_t<version_t>(region_t::universe(), version_t::zero());
  return c;
}

inline branch_id_t branch_of(uint64_t n) {
  uuid_u u = branch_test::branch(static_cast<uint8_t>(n));
  u.data()[1] = static_cast<uint8_t>(n >> 8);
  return u;
}

// Change n of the branch history: a new branch, an import of a known and a new one, a collection of the oldest
// known and an unknown one.
inline void apply_branch_op(branch_history_manager_t *manager, uint64_t n) {
  switch (n % 3) {
    case 0:
      manager->create_branch(branch_of(n), certificate_of(n));
      break;
    case 1: {
      branch_history_t incoming;
      incoming.branches[branch_of(n)] = certificate_of(n);
      incoming.branches[branch_of(n - 1)] = certificate_of(n + 1000);
      manager->import_branch_history(incoming);
      break;
    }
    case 2: {
      std::set<branch_id_t> known;
      manager->prepare_branch_gc(&known);
      std::set<branch_id_t> gone = {branch_of(n + 5000)};
      if (n % 4 == 0 && !known.empty()) gone.insert(*known.begin());
      manager->perform_branch_gc(gone);
      break;
    }
  }
}

// Every branch the manager knows, with its certificate.
inline branch_history_t known_branches(const branch_history_manager_t &manager) {
  std::set<branch_id_t> ids;
  manager.prepare_branch_gc(&ids);
  branch_history_t out;
  for (const branch_id_t &id : ids) out.branches[id] = manager.get_branch(id);
  return out;
}

typedef branch_history_test::memory_branch_history_manager_t model_branch_history_t;

}  // namespace persist_test
