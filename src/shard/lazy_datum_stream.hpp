#pragma once
// The stream of a table read: nothing is read when it is made, transformations added to it travel to the shards
// with every read, terminals run on the shards, and rows come batch by batch from its reader as the consumer asks.

#include <memory>
#include <optional>
#include <vector>

#include "query/datum_stream.hpp"
#include "query/reader.hpp"

namespace ql {

class lazy_datum_stream_t : public datum_stream_t {
 public:
  lazy_datum_stream_t(std::unique_ptr<reader_t> reader, backtrace_id_t bt);

  // The reader's key spec with this stream.
  std::vector<changefeed::changespec_t> changespecs() override;
  void add_transformation(const transform_spec_t &transform, backtrace_id_t bt) override;
  bool add_stamp(const changefeed_stamp_t &stamp) override;
  std::optional<active_state_t> get_active_state() override;
  bool is_array() const override { return false; }
  datum_t as_array(env_t *) override { return datum_t(); }
  bool is_exhausted() const override;
  feed_type_t cfeed_type() const override { return feed_type_t::not_feed; }
  bool is_infinite() const override { return false; }
  void accumulate(env_t *env, eager_acc_t *acc, const terminal_spec_t &terminal) override;
  void accumulate_all(env_t *env, eager_acc_t *acc) override;

 private:
  std::vector<datum_t> next_batch_impl(env_t *env, const batchspec_t &batchspec) override;

  const std::unique_ptr<reader_t> reader_;
};

}  // namespace ql
