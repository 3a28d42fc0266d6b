#pragma once
// A lazy stream of rows (over a table, an index, an array or a union), counted for the query's thread, and the
// stream over the elements of an array datum. This is what values of terms ask of a stream: whether it is grouped,
// whether it is an array in disguise, and its whole content as one value; the streams themselves add the reading
// of batches.

#include <stddef.h>

#include <memory>
#include <vector>

#include "containers/counted.hpp"
#include "qmo_protocol/batchspec.hpp"
#include "qmo_protocol/bt_rcheckable.hpp"
#include "qmo_protocol/datum.hpp"

namespace ql {

class env_t;
class val_t;

class datum_stream_t : public single_threaded_countable_t<datum_stream_t>, public bt_rcheckable_t {
 public:
  ~datum_stream_t() override {}

  // True once a grouping transformation was added.
  virtual bool is_grouped() const = 0;
  // True for a stream over the elements of an array.
  virtual bool is_array() const = 0;
  // For a stream that is an array, the whole array as one datum; the empty datum for every other stream.
  virtual datum_t as_array(env_t *env) = 0;
  // The whole stream as one value: GROUPED_DATA for a grouped stream.
  virtual std::unique_ptr<val_t> to_array(env_t *env) = 0;
  // The next rows, as many as the batch specification allows; none once the stream is exhausted.
  virtual std::vector<datum_t> next_batch(env_t *env, const batchspec_t &batchspec) = 0;

  // The next row, or the empty datum at the end; rows are fetched a batch at a time.
  datum_t next(env_t *env, const batchspec_t &batchspec);

 protected:
  explicit datum_stream_t(backtrace_id_t bt) : bt_rcheckable_t(bt) {}

 private:
  std::vector<datum_t> batch_;
  size_t batch_index_ = 0;
};

class array_datum_stream_t : public datum_stream_t {
 public:
  // The datum must be an array.
  array_datum_stream_t(datum_t array, backtrace_id_t bt);

  bool is_grouped() const override { return false; }
  bool is_array() const override { return true; }
  datum_t as_array(env_t *env) override;
  std::unique_ptr<val_t> to_array(env_t *env) override;
  // The elements after those already read.
  std::vector<datum_t> next_batch(env_t *env, const batchspec_t &batchspec) override;

 private:
  datum_t array_;
  size_t index_ = 0;
};

// An array becomes a stream over its elements; any other datum raises "Cannot convert %s to SEQUENCE", a
// NON_EXISTENCE error for null.
counted_t<datum_stream_t> as_datum_stream(const datum_t &d, backtrace_id_t bt);

}  // namespace ql
