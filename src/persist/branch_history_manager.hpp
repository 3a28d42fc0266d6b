#pragma once
// The branch history of a table hosted here: its known branches held in memory and mirrored into the metadata file,
// one record per branch under "branch/" + table id + "/" + branch id. Lookups are answered from memory; each change
// is one durable transaction, complete before it returns.

#include <set>

#include "core/uuid.hpp"
#include "persist/file.hpp"
#include "replication/branch_history_manager.hpp"

class real_branch_history_manager_t : public branch_history_manager_t {
 public:
  // Loads every stored branch of the table.
  real_branch_history_manager_t(const uuid_u &table_id, metadata_file_t *file, metadata_file_t::read_txn_t *txn,
                                const signal_t *interruptor);
  real_branch_history_manager_t(const real_branch_history_manager_t &) = delete;
  real_branch_history_manager_t &operator=(const real_branch_history_manager_t &) = delete;

  // Removes every stored branch of the table.
  static void erase_branches(metadata_file_t::write_txn_t *txn, const uuid_u &table_id);

  branch_birth_certificate_t get_branch(const branch_id_t &branch) const override;
  bool is_branch_known(const branch_id_t &branch) const override;
  void create_branch(branch_id_t branch_id, const branch_birth_certificate_t &bc) override;
  void import_branch_history(const branch_history_t &new_records) override;
  void prepare_branch_gc(std::set<branch_id_t> *branches_out) const override;
  void perform_branch_gc(const std::set<branch_id_t> &branches) override;

 private:
  const uuid_u table_id_;
  metadata_file_t *const file_;
  branch_history_t cache_;
};

// "branch/" + table id + "/", the prefix of the table's branch records.
metadata_file_t::key_t<branch_birth_certificate_t> metadata_key_branch_prefix(const uuid_u &table_id);
metadata_file_t::key_t<branch_birth_certificate_t> metadata_key_branch(const uuid_u &table_id,
                                                                      const branch_id_t &branch_id);
