#pragma once
// A source of rows that a lazy stream reads batch by batch: a range read of a table's index, a geospatial read, or
// the reader of a read that selects nothing. Transformations added before the first read travel with every read;
// a terminal runs over the whole source in one read; a changefeed on the source asks it to stamp its reads, where
// it stands across the shards and what it watches.

#include <optional>
#include <vector>

#include "datum/datum.hpp"
#include "query/active_state.hpp"
#include "query/batchspec.hpp"
#include "query/changefeed_keyspec.hpp"
#include "query/rget_stream.hpp"
#include "query/terminal_spec.hpp"
#include "query/transform_spec.hpp"

struct changefeed_stamp_t;

namespace ql {

class eager_acc_t;
class env_t;

class reader_t {
 public:
  virtual ~reader_t() {}

  // Only before the first read.
  virtual void add_transformation(const transform_spec_t &transform) = 0;
  // Every later read carries the stamp request; false when the source cannot stamp its reads.
  virtual bool add_stamp(const changefeed_stamp_t &stamp) = 0;
  // Per changefeed shard, what was read since its stamp; none before the first stamped answer.
  virtual std::optional<active_state_t> get_active_state() = 0;
  // The terminal over the whole source, computed where the rows are; only as the first read.
  virtual void accumulate(env_t *env, eager_acc_t *acc, const terminal_spec_t &terminal) = 0;
  // The whole source in one read; only as the first read.
  virtual void accumulate_all(env_t *env, eager_acc_t *acc) = 0;
  // The next rows; empty only at the end.
  virtual std::vector<datum_t> next_batch(env_t *env, const batchspec_t &batchspec) = 0;
  // The next rows with the keys they were found at (and their index values where kept); empty only at the end.
  virtual std::vector<rget_item_t> next_item_batch(env_t *env, const batchspec_t &batchspec) = 0;
  // Nothing is left to read or to hand out.
  virtual bool is_done() const = 0;
  // What a changefeed on the reader's rows watches.
  virtual changefeed::keyspec_t changefeed_keyspec() const = 0;
};

}  // namespace ql
