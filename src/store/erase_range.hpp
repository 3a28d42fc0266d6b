#pragma once
// Erasing the rows of a key range from a shard's primary tree, a bounded number of keys at a time, with a
// modification report per erased row so that the caller can bring the secondary indexes along.

#include <stdint.h>

#include <vector>

#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"
#include "btree/stats.hpp"
#include "btree/superblock.hpp"
#include "store/btree_deletion_context.hpp"
#include "store/btree_modification_report.hpp"

class signal_t;

// Which keys of the range are erased.
class key_tester_t {
 public:
  virtual ~key_tester_t() {}
  virtual bool key_should_be_erased(const btree_key_t *key) = 0;
};

class always_true_key_tester_t : public key_tester_t {
 public:
  bool key_should_be_erased(const btree_key_t *) override { return true; }
};

// Erases at most max_keys_to_erase keys (0: no limit) that pass the tester, in key order, from the superblock held
// for write (which stays held). True when no such key of the range is left. *deleted_out is the part of the range
// now clear of such keys: from its left end to the last erased key, or the whole range when done. Throws
// interrupted_exc_t; the keys erased until then are gone and their reports are in *mod_reports_out.
bool erase_key_range_chunk(btree_handle_t *tree, key_tester_t *tester, const key_range_t &keys,
                           real_superblock_t *superblock, const deletion_context_t *deletion_context,
                           const signal_t *interruptor, uint64_t max_keys_to_erase,
                           std::vector<qmo_modification_report_t> *mod_reports_out, key_range_t *deleted_out);
