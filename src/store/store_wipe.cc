// Wiping a region of a store: its rows are erased 100 keys per transaction, each chunk in the token order, and the
// metainfo of what has been erased so far is set to the zero version in the same transaction.

#include "buffer_cache/alt.hpp"
#include "core/concurrency/cond_var.hpp"
#include "runtime/coroutines.hpp"
#include "store/btree_deletion_context.hpp"
#include "store/btree_modification_report.hpp"
#include "store/btree_store.hpp"
#include "store/erase_range.hpp"

namespace {
constexpr uint64_t WIPE_CHUNK_KEYS = 100;
constexpr int WIPE_BACKGROUND_PRIORITY = -2;
}  // namespace

void store_t::wipe_region(const binary_blob_t &zero_version, const region_t &subregion, write_durability_t durability,
                          const signal_t *interruptor) {
  guarantee(subregion.beg == get_region().beg && subregion.end == get_region().end);
  with_priority_t background(WIPE_BACKGROUND_PRIORITY);
  always_true_key_tester_t tester;
  const qmo_live_deletion_context_t deletion_context;
  cond_t never_pulsed;
  bool done = false;
  while (!done) {
    write_token_t token;
    take_write_token(&token);
    std::unique_ptr<txn_t> txn;
    std::unique_ptr<real_superblock_t> superblock;
    open_superblock_for_write(static_cast<int>(WIPE_CHUNK_KEYS) + 2, durability, &token, &txn, &superblock,
                              interruptor);
    buf_lock_t sindex_block(superblock->expose_buf(), superblock->get_sindex_block_id(), access_t::write);

    std::vector<qmo_modification_report_t> mod_reports;
    key_range_t deleted_range;
    done = erase_key_range_chunk(btree.get(), &tester, subregion.inner, superblock.get(), &deletion_context,
                                 &never_pulsed, WIPE_CHUNK_KEYS, &mod_reports, &deleted_range);
    if (!deleted_range.is_empty()) {
      metainfo->update(superblock.get(), region_map_t<binary_blob_t>(
                                             region_t(subregion.beg, subregion.end, deleted_range), zero_version));
    }
    superblock->release();
    if (!mod_reports.empty())
      apply_reports_to_sindexes(txn.get(), &sindex_block, mod_reports, true);
  }
}
