#pragma once
// ql::changefeed::stream_t: a changefeed as a query stream. It owns its subscription, never ends, serves only the
// batches a client asks for (a terminal over it fails), takes each batch from the subscription's batching loop and
// puts the INCLUDES_STATES note on responses of subscriptions that send state documents.

#include <memory>
#include <vector>

#include "changefeed/subscription.hpp"
#include "datum/error.hpp"
#include "query/batchspec.hpp"
#include "query/eager_datum_stream.hpp"
#include "query/env.hpp"
#include "query/ql2.pb.h"
#include "query/response.hpp"

namespace ql {
namespace changefeed {

template <class sub_t>
class stream_t : public eager_datum_stream_t {
 public:
  stream_t(std::unique_ptr<sub_t> sub, backtrace_id_t bt) : eager_datum_stream_t(bt), sub_(std::move(sub)) {}

  void add_response_notes(response_t *res) const override {
    if (sub_->include_states())
      res->add_note(Response::INCLUDES_STATES);
  }
  bool is_array() const override { return false; }
  bool is_exhausted() const override { return false; }
  feed_type_t cfeed_type() const override { return static_cast<feed_type_t>(sub_->cfeed_type()); }
  bool is_infinite() const override { return true; }

 protected:
  sub_t *sub() const { return sub_.get(); }

  virtual std::vector<datum_t> collect_batch(env_t *env, const batchspec_t &batchspec) {
    batcher_t batcher = batchspec.make_batcher();
    return sub_->collect_batch(&batcher, env->return_empty_normal_batches, env->interruptor);
  }

 private:
  std::vector<datum_t> next_raw_batch(env_t *env, const batchspec_t &batchspec) override {
    rcheck_target(
        this,
        batchspec.get_batch_type() == batch_type_t::NORMAL || batchspec.get_batch_type() == batch_type_t::NORMAL_FIRST,
        base_exc_t::QUERY_LOGIC,
        "Cannot call a terminal (`reduce`, `count`, etc.) on an infinite stream (such as a changefeed).");
    return collect_batch(env, batchspec);
  }

  std::unique_ptr<sub_t> sub_;
};

}  // namespace changefeed
}  // namespace ql
