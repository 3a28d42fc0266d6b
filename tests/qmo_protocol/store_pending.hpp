#pragma once
// Until the batched replacements, the report callback, the index descriptions and the index maintenance of the
// store's rows are in, the store's tests link against these stand-ins, each of which stops the test process when
// called (index maintenance does nothing: no index is ever built without it). The real definitions replace them.

#include "qmo_protocol/btree_batched_replace.hpp"
#include "qmo_protocol/btree_index_update.hpp"
#include "qmo_protocol/btree_report_cb.hpp"
#include "qmo_protocol/btree_sindex_description.hpp"

#define QM_PENDING __attribute__((weak))
#define QM_PENDING_BODY { crash("not built yet"); }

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
QM_PENDING void update_all_indexes(const store_t::sindex_access_vector_t &, const qmo_modification_report_t *,
                                   txn_t *, const deletion_context_t *, cond_t *, index_vals_t *, index_vals_t *,
                                   const signal_t *) {}
