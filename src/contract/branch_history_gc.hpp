#pragma once
// The walks over branch histories behind adding a new branch to a table's history (with the ancestors the table
// lacks) and removing branches nothing refers to any more.

#include <set>

#include "contract/contract_metadata.hpp"
#include "replication/history.hpp"

// Adds to out the certificates, taken from source, of the root and of every ancestor reachable from it through
// branches that neither the state's branch_history nor out holds. A branch the source lacks is skipped, with an
// error line unless ignore_missing is set (after an emergency repair gaps are expected).
void copy_branch_history_for_branch(const branch_id_t &root, const branch_history_t &source,
                                    const table_raft_state_t &state, bool ignore_missing, branch_history_t *out);

// Erases from remove_candidates the root and every ancestor the reader knows that its data over the region descends
// from. The root must not be nil and the reader must know it.
void keep_ancestors_live(const branch_id_t &root, const region_t &region, const branch_history_reader_t &reader,
                         std::set<branch_id_t> *remove_candidates);

// The same over a server's local history; below a branch that the table's history records, only ancestors the
// table's history records as well are kept.
void keep_ancestors_live(const branch_id_t &root, const region_t &region, const branch_history_reader_t &local,
                         const branch_history_reader_t &table, std::set<branch_id_t> *remove_candidates);
