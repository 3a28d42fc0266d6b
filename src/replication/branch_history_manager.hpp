#pragma once
// The server's own writable branch history: it answers like any history and also records new branches, imports
// histories received from other servers and forgets branches no longer needed. Every operation runs on its home
// thread; callers switch there for the call.

#include <set>

#include "replication/history.hpp"
#include "runtime/threading.hpp"

class branch_history_manager_t : public branch_history_reader_t, public home_thread_mixin_t {
 public:
  // Records the branch durably before returning.
  virtual void create_branch(branch_id_t branch_id, const branch_birth_certificate_t &bc) = 0;
  // Records every branch of the history not yet known, in the history's order; known ones stay as they are.
  virtual void import_branch_history(const branch_history_t &new_records) = 0;
  // Clears the set and fills it with every known branch.
  virtual void prepare_branch_gc(std::set<branch_id_t> *branches_out) const = 0;
  // Forgets every known branch of the set; the others are ignored.
  virtual void perform_branch_gc(const std::set<branch_id_t> &branches) = 0;
};
