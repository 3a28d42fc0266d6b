#pragma once
// The streams that sequences of a query are evaluated as (a table read, an array used as a sequence, a range of
// numbers, a union, a join, a changefeed): counted objects of the query's thread that hand out datums batch by batch,
// or one at a time through a cache of the current batch. Terms add transformations right after building a stream,
// then read it in batches, element by element, or whole through a terminal or as an array; the query cache feeds a
// client one batch per request and asks the stream whether it is exhausted, what kind of changefeed it is and what
// notes it puts on a response.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/containers/counted.hpp"
#include "datum/datum.hpp"
#include "query/active_state.hpp"
#include "query/batchspec.hpp"
#include "query/bt_rcheckable.hpp"
#include "query/changefeed_keyspec.hpp"
#include "query/terminal_spec.hpp"
#include "query/transform_spec.hpp"

struct changefeed_stamp_t;

namespace ql {

class datum_stream_t;
class eager_acc_t;
class env_t;
class func_t;
class response_t;
class val_t;

// What kind of changefeed a stream is; the query cache puts the matching note on its responses.
enum class feed_type_t : int32_t { not_feed = 0, point = 1, stream = 2, orderby_limit = 3, unioned = 4 };

// The kind of streams read together: the added kind when there was none, `unioned` once two kinds differ.
feed_type_t union_of(feed_type_t current, feed_type_t added);

namespace changefeed {

// What a `changes` on a stream subscribes to: one key spec per source, with the stream it came from.
struct changespec_t {
  keyspec_t keyspec;
  counted_t<datum_stream_t> stream;
};

}  // namespace changefeed

class datum_stream_t : public single_threaded_countable_t<datum_stream_t>, public bt_rcheckable_t {
 public:
  ~datum_stream_t() override;

  // Notes of the stream's own on every response that carries one of its batches.
  virtual void add_response_notes(response_t *) const {}
  // One key spec and stream for each source a changefeed on this stream watches.
  virtual std::vector<changefeed::changespec_t> changespecs() = 0;
  // Applies the transformation to every later element; the stream's errors then point at `bt`.
  virtual void add_transformation(const transform_spec_t &transform, backtrace_id_t bt) = 0;
  // Makes the stream's reads ask for a changefeed stamp; false when the stream cannot.
  virtual bool add_stamp(const changefeed_stamp_t &) { return false; }
  // Where a read of several shards stands, for splicing a changefeed onto it; none for other streams.
  virtual std::optional<active_state_t> get_active_state() { return std::nullopt; }
  // Whether as_array gives the whole stream as one array.
  virtual bool is_array() const = 0;
  // The whole stream as one array datum, or the empty datum when the stream is not an array.
  virtual datum_t as_array(env_t *env) = 0;
  // The next element, the empty datum at the end. Reads a batch at a time and hands it out from the batch cache.
  virtual datum_t next(env_t *env, const batchspec_t &batchspec);
  // No element is left, the batch cache's included unless a stream says otherwise.
  virtual bool is_exhausted() const = 0;
  virtual feed_type_t cfeed_type() const = 0;
  // The stream never ends by itself.
  virtual bool is_infinite() const = 0;
  // Feeds the whole stream to the terminal's accumulator (a table stream runs the terminal on its shards).
  virtual void accumulate(env_t *env, eager_acc_t *acc, const terminal_spec_t &terminal) = 0;
  // Feeds the whole stream to the accumulator in one batch.
  virtual void accumulate_all(env_t *env, eager_acc_t *acc) = 0;

  // The next batch: empty only once the stream is exhausted (changefeeds and unions may also answer an empty batch
  // before their end). Only while the batch cache is empty; never on a grouped stream. A datum error raised while
  // the batch is made becomes a query error at the stream's backtrace; an interrupted query throws
  // interrupted_exc_t.
  std::vector<datum_t> next_batch(env_t *env, const batchspec_t &batchspec);

  // Groups the stream; a grouped stream is read only through run_terminal, to_array or as_array.
  void add_grouping(const transform_spec_t &transform, backtrace_id_t bt);
  bool is_grouped() const { return grouped_; }
  // The terminal's value over the whole stream (grouped data for a grouped stream).
  std::unique_ptr<val_t> run_terminal(env_t *env, const terminal_spec_t &terminal);
  // The whole stream as an array value (grouped data for a grouped stream).
  std::unique_ptr<val_t> to_array(env_t *env);

  // The elements at positions [left, right) of this stream.
  counted_t<datum_stream_t> slice(size_t left, size_t right);
  // The positions of the elements that pass the predicate.
  counted_t<datum_stream_t> offsets_of(counted_t<const func_t> predicate);
  // The stream without its consecutive repeats.
  counted_t<datum_stream_t> ordered_distinct();

 protected:
  explicit datum_stream_t(backtrace_id_t bt);

  // Raises the QUERY_LOGIC error with the message when the stream is grouped.
  void check_not_grouped(const char *message);
  bool batch_cache_exhausted() const { return batch_cache_index >= batch_cache.size(); }
  // Every element left, read with `next` in batches for the query's TERMINAL limits, as one array under the query's
  // array size limit.
  datum_t read_whole_array(env_t *env);

 private:
  // Makes the next batch; called only by next_batch.
  virtual std::vector<datum_t> next_batch_impl(env_t *env, const batchspec_t &batchspec) = 0;

  std::vector<datum_t> batch_cache;
  size_t batch_cache_index = 0;
  bool grouped_ = false;
};

// An array becomes a stream over its elements; any other datum raises "Cannot convert %s to SEQUENCE", a
// NON_EXISTENCE error for null.
counted_t<datum_stream_t> as_datum_stream(const datum_t &d, backtrace_id_t bt);

}  // namespace ql
