#pragma once
// Until the range reads, the index maintenance and the backfill of the store are in, the store's tests link
// against these stand-ins, each of which stops the test process when called. The real definitions replace them.

#include "qmo_protocol/btree_batched_replace.hpp"
#include "qmo_protocol/btree_index_update.hpp"
#include "qmo_protocol/btree_report_cb.hpp"
#include "qmo_protocol/btree_sindex_description.hpp"
#include "qmo_protocol/erase_range.hpp"

#define QM_PENDING __attribute__((weak))
#define QM_PENDING_BODY { crash("not built yet"); }

QM_PENDING bool erase_key_range_chunk(btree_handle_t *, key_tester_t *, const key_range_t &, real_superblock_t *,
                                      const deletion_context_t *, const signal_t *, uint64_t,
                                      std::vector<qmo_modification_report_t> *, key_range_t *) QM_PENDING_BODY
QM_PENDING ql::datum_t qmo_batched_replace(const btree_info_t &, std::unique_ptr<real_superblock_t> *,
                                           const std::vector<store_key_t> &, const btree_batched_replacer_t *,
                                           qmo_modification_report_cb_t *, const ql::configured_limits_t &,
                                           profile::sampler_t *, profile::trace_t *) QM_PENDING_BODY
QM_PENDING qmo_modification_report_cb_t::qmo_modification_report_cb_t(store_t *, buf_lock_t *, auto_drainer_t::lock_t,
                                                                      const signal_t *) QM_PENDING_BODY
QM_PENDING qmo_modification_report_cb_t::~qmo_modification_report_cb_t() {}
QM_PENDING void read_index_description_or_stop(const std::vector<char> &, sindex_description_t *) QM_PENDING_BODY
QM_PENDING std::vector<char> serialize_index_description(const sindex_description_t &) QM_PENDING_BODY
QM_PENDING sindex_description_t::sindex_description_t() {}
QM_PENDING void start_sindex_post_construction(const uuid_u &, const key_range_t &, store_t *,
                                               auto_drainer_t::lock_t) {}
QM_PENDING continue_bool_t store_t::apply_backfill_items(const region_t &, backfill_item_producer_t *,
                                                         const signal_t *) QM_PENDING_BODY
QM_PENDING bool store_t::is_backfill_allowed() QM_PENDING_BODY
QM_PENDING continue_bool_t store_t::produce_backfill_items(const region_map_t<state_timestamp_t> &,
                                                           backfill_pre_item_producer_t *, backfill_item_consumer_t *,
                                                           backfill_memory_budget_t *, const signal_t *) QM_PENDING_BODY
QM_PENDING continue_bool_t store_t::produce_backfill_pre_items(const region_map_t<state_timestamp_t> &,
                                                               backfill_pre_item_consumer_t *,
                                                               const signal_t *) QM_PENDING_BODY
QM_PENDING void store_t::wait_until_backfill_allowed(const signal_t *) QM_PENDING_BODY
QM_PENDING void update_all_indexes(const store_t::sindex_access_vector_t &,
                                   const qmo_modification_report_t *, txn_t *, const deletion_context_t *, cond_t *,
                                   index_vals_t *, index_vals_t *, const signal_t *) {}
