// The stream of a table read, forwarding to its reader.

#include "shard/lazy_datum_stream.hpp"

#include <utility>

namespace ql {

lazy_datum_stream_t::lazy_datum_stream_t(std::unique_ptr<reader_t> reader, backtrace_id_t bt)
    : datum_stream_t(bt), reader_(std::move(reader)) {}

std::vector<changefeed::changespec_t> lazy_datum_stream_t::changespecs() {
  // The changespec holds a counted reference to this stream, which keeps it alive as long as the
  // spec. The stream must therefore already be owned through counted_t when this is called.
  return {changefeed::changespec_t{reader_->changefeed_keyspec(), counted_t<datum_stream_t>(this)}};
}

void lazy_datum_stream_t::add_transformation(const transform_spec_t &transform, backtrace_id_t bt) {
  reader_->add_transformation(transform);
  // Set only after the reader took the transformation, so if that throws, the stream keeps its
  // earlier backtrace.
  set_backtrace(bt);
}

bool lazy_datum_stream_t::add_stamp(const changefeed_stamp_t &stamp) { return reader_->add_stamp(stamp); }

std::optional<active_state_t> lazy_datum_stream_t::get_active_state() { return reader_->get_active_state(); }

// Both tests are needed: the reader may be done while rows it returned still wait in the stream's
// own batch cache.
bool lazy_datum_stream_t::is_exhausted() const { return reader_->is_done() && batch_cache_exhausted(); }

void lazy_datum_stream_t::accumulate(env_t *env, eager_acc_t *acc, const terminal_spec_t &terminal) {
  reader_->accumulate(env, acc, terminal);
}

void lazy_datum_stream_t::accumulate_all(env_t *env, eager_acc_t *acc) { reader_->accumulate_all(env, acc); }

std::vector<datum_t> lazy_datum_stream_t::next_batch_impl(env_t *env, const batchspec_t &batchspec) {
  return reader_->next_batch(env, batchspec);
}

}  // namespace ql
