// Loading a table's branch history from the metadata file and writing its changes through.

#include "persist/branch_history_manager.hpp"

#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"

// Keeps a table's branch certificates both in memory and in the metadata file, one entry per
// branch under a key made of "branch/", the table id, a slash and the branch id. The constructor
// fills the cache from the file; lookups then read the cache alone, while creating, importing and
// collecting branches change both. Those changes pass a local condition that nothing here pulses
// as their interruptor, so they are not cut short from here.
metadata_file_t::key_t<branch_birth_certificate_t> metadata_key_branch_prefix(const uuid_u &table_id) {
  return metadata_file_t::key_t<branch_birth_certificate_t>("branch/").suffix(uuid_to_str(table_id) + "/");
}

metadata_file_t::key_t<branch_birth_certificate_t> metadata_key_branch(const uuid_u &table_id,
                                                                      const branch_id_t &branch_id) {
  return metadata_key_branch_prefix(table_id).suffix(uuid_to_str(branch_id));
}

real_branch_history_manager_t::real_branch_history_manager_t(const uuid_u &table_id, metadata_file_t *file,
                                                             metadata_file_t::read_txn_t *txn,
                                                             const signal_t *interruptor)
    : table_id_(table_id), file_(file) {
  txn->read_many<branch_birth_certificate_t>(
      metadata_key_branch_prefix(table_id),
      [&](const std::string &branch_id_str, const branch_birth_certificate_t &bc) {
        // What follows the table's prefix in a key is the bare branch id, so it parses straight
        // back into the map's key.
        cache_.branches.emplace(parse_uuid(branch_id_str), bc);
      },
      interruptor);
}

void real_branch_history_manager_t::erase_branches(metadata_file_t::write_txn_t *txn, const uuid_u &table_id) {
  cond_t never;
  const metadata_file_t::key_t<branch_birth_certificate_t> prefix = metadata_key_branch_prefix(table_id);
  std::vector<std::string> suffixes;
  // Only the key suffixes are collected and the certificates stay undecoded. Erasing starts once
  // the scan has ended, so no key is removed while the scan is still running.
  txn->read_many_bin(
      prefix.key, [&](const std::string &suffix, read_stream_t *) { suffixes.push_back(suffix); }, &never);
  for (const std::string &suffix : suffixes) txn->erase(prefix.suffix(suffix), &never);
}

branch_birth_certificate_t real_branch_history_manager_t::get_branch(const branch_id_t &branch) const {
  return cache_.get_branch(branch);
}

bool real_branch_history_manager_t::is_branch_known(const branch_id_t &branch) const {
  return cache_.is_branch_known(branch);
}

void real_branch_history_manager_t::create_branch(branch_id_t branch_id, const branch_birth_certificate_t &bc) {
  cond_t never;
  {
    // The transaction ends with this block, before the cache learns of the branch.
    metadata_file_t::write_txn_t txn(file_, &never);
    txn.write(metadata_key_branch(table_id_, branch_id), bc, &never);
  }
  cache_.branches.emplace(branch_id, bc);
}

void real_branch_history_manager_t::import_branch_history(const branch_history_t &new_records) {
  cond_t never;
  metadata_file_t::write_txn_t txn(file_, &never);
  for (const auto &entry : new_records.branches) {
    // A known branch keeps the certificate it has, in the cache and in the file.
    if (is_branch_known(entry.first)) continue;
    txn.write(metadata_key_branch(table_id_, entry.first), entry.second, &never);
    cache_.branches.insert(entry);
  }
}

void real_branch_history_manager_t::prepare_branch_gc(std::set<branch_id_t> *branches_out) const {
  branches_out->clear();
  for (const auto &entry : cache_.branches) branches_out->insert(entry.first);
}

void real_branch_history_manager_t::perform_branch_gc(const std::set<branch_id_t> &branches) {
  cond_t never;
  metadata_file_t::write_txn_t txn(file_, &never);
  for (const branch_id_t &branch_id : branches) {
    // An id the cache does not hold is skipped, so the file is asked to erase only branches just
    // removed from the cache.
    if (cache_.branches.erase(branch_id) == 1) txn.erase(metadata_key_branch(table_id_, branch_id), &never);
  }
}
