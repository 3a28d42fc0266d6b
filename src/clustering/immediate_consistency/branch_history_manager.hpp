#pragma once
// branch_history_manager_t: a server's own writable branch history. Besides reading it records the branches that
// its primaries start, takes in the histories that arrive with backfills and forgets branches no longer needed.
// The implementation over the metadata file keeps every certificate durably.

#include <set>

#include "clustering/immediate_consistency/history.hpp"
#include "threading.hpp"

// Every operation is called on the home thread; callers switch there for the call.
class branch_history_manager_t : public branch_history_reader_t, public home_thread_mixin_t {
 public:
  branch_birth_certificate_t get_branch(const branch_id_t &branch) const override = 0;
  bool is_branch_known(const branch_id_t &branch) const override = 0;
  ~branch_history_manager_t() override {}

  // Records a new branch durably before returning.
  virtual void create_branch(branch_id_t branch, const branch_birth_certificate_t &bc) = 0;
  // Records every branch of the history not yet known, in the history's branch order; known ones stay as they are.
  virtual void import_branch_history(const branch_history_t &new_records) = 0;

  // Collection of branches: prepare fills out with every branch known (clearing it first); the caller removes those
  // still needed and perform forgets the rest, ignoring any that are not known.
  virtual void prepare_branch_gc(std::set<branch_id_t> *out) const = 0;
  virtual void perform_branch_gc(const std::set<branch_id_t> &remove) = 0;
};
