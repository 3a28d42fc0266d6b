#pragma once
// Replacing a batch of rows: up to eight replacements in flight, descending one key after another in key order
// (the superblock passes from each row's descent to the next), with their follow-up work (index updates, change
// messages) taken in row order through the write's report callback. Returns the merged write statistics.

#include <memory>
#include <vector>

#include "btree/nodes/keys.hpp"
#include "btree/superblock.hpp"
#include "datum/configured_limits.hpp"
#include "store/btree_point_ops.hpp"

class qmo_modification_report_cb_t;
namespace profile {
class sampler_t;
class trace_t;
}  // namespace profile

// The superblock is released by the time this returns; the holder keeps the object. Each row is changed whole (in
// the primary tree, every index and the change stream) or not at all: a row whose replacement or index functions
// the write's interruptor stops is left as it was and counted among the errors, so the statistics count exactly the
// rows written.
ql::datum_t qmo_batched_replace(const btree_info_t &info, std::unique_ptr<real_superblock_t> *superblock,
                                const std::vector<store_key_t> &keys, const btree_batched_replacer_t *replacer,
                                qmo_modification_report_cb_t *sindex_cb, const ql::configured_limits_t &limits,
                                profile::sampler_t *sampler, profile::trace_t *trace);
