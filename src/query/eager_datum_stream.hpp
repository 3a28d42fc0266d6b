#pragma once
// The base of the streams that apply their transformations themselves, in memory, one batch at a time: each
// concrete stream makes raw batches of its own elements, and this base runs the added transformations over them
// (group may split a batch into several groups), feeds terminals and to-array collections, and gathers arrays.

#include <memory>
#include <utility>
#include <vector>

#include "datum/profile.hpp"
#include "query/batcher.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/row_pacer.hpp"
#include "query/transform.hpp"

namespace ql {

enum class done_t { YES = 0, NO = 1 };

class eager_datum_stream_t : public datum_stream_t {
 public:
  std::vector<changefeed::changespec_t> changespecs() override;
  void add_transformation(const transform_spec_t &transform, backtrace_id_t bt) override;
  datum_t as_array(env_t *env) override;
  void accumulate(env_t *env, eager_acc_t *acc, const terminal_spec_t &terminal) override;
  void accumulate_all(env_t *env, eager_acc_t *acc) override;

 protected:
  explicit eager_datum_stream_t(backtrace_id_t bt) : datum_stream_t(bt) {}

  // An infinite stream is read only in batches for a client: fails any other read with the aggregation message.
  void check_client_batch_if_infinite(const batchspec_t &batchspec) const;
  // The elements that `next_el` gives (the empty datum at the end) until the batch settings' batcher is full, paced
  // under the environment's interruptor.
  template <class next_el_t>
  static std::vector<datum_t> fill_batch(env_t *env, const batchspec_t &batchspec, next_el_t &&next_el,
                                         profile::sampler_t *sampler) {
    batcher_t batcher = batchspec.make_batcher();
    row_pacer_t pacer(env->interruptor);
    std::vector<datum_t> batch;
    for (datum_t d = next_el(); d.has(); d = next_el()) {
      pacer.note_rows();
      batcher.note_el(d);
      batch.push_back(std::move(d));
      if (sampler != nullptr)
        sampler->end_sample();
      if (batcher.batch_is_full(false))
        break;
    }
    return batch;
  }

  // The transformations added so far, in order.
  const std::vector<transform_spec_t> &transformations() const { return transforms_; }
  // The next raw batch run through every transformation into `out` (which must be empty): NO once `out` holds a
  // row, YES at the end of the stream. Raw batches whose rows all fall to a filter are read past.
  done_t next_grouped_batch(env_t *env, const batchspec_t &batchspec, group_map_t *out);

 private:
  std::vector<datum_t> next_batch_impl(env_t *env, const batchspec_t &batchspec) override;
  // The next batch of the stream's own elements, before any transformation; as many as a batcher of the
  // settings takes, and empty only when no element is left.
  virtual std::vector<datum_t> next_raw_batch(env_t *env, const batchspec_t &batchspec) = 0;

  std::vector<transform_spec_t> transforms_;
  std::vector<std::unique_ptr<op_t>> ops_;
};

}  // namespace ql
