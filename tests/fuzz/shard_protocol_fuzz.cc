// Shard operations and their answers as they arrive from another server: the first input byte picks a read, a
// write, a read's answer or a write's answer, the rest is read as one and checked as support/shard_records.hpp
// says. The seeds include a limit subscription, whose key spec is read here.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "datum/error.hpp"
#include "query/js_func.hpp"
#include "shard/protocol_wire.hpp"
#include "support/fuzz_support.hpp"
#include "support/shard_records.hpp"

namespace {

counted_t<const ql::func_t> js(const char *source) {
  return make_counted<const ql::js_func_t>(source, 9, ql::backtrace_id_t(1));
}

// Puts the selector byte in front of a record that is already in bytes, where fuzz::choice_seed
// would serialize the value itself. The byte has to agree with the switch in
// LLVMFuzzerTestOneInput: a read answer written behind 2 is read as one because 2 % 4 is 2.
std::string seed(uint8_t choice, const std::string &record) {
  return std::string(1, static_cast<char>(choice)) + record;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // One region serves all the seeds that need one. Its key range is half open, so "a" belongs to
  // it and "z" does not, and the row key "k" used below lies inside.
  const region_t region(0, 100,
                        key_range_t(key_range_t::closed, store_key_t("a"), key_range_t::open, store_key_t("z")));
  rget_read_t rget;
  rget.region = region;
  rget.transforms = {ql::map_wire_func_t(js("f")), ql::zip_wire_func_t()};
  rget.terminal = ql::sum_wire_func_t();
  sindex_rangespec_t sindex;
  sindex.id = "idx";
  sindex.region = region;
  sindex.datumspec = ql::datumspec_t(ql::datum_range_t::universe());
  rget.sindex = sindex;
  rget_read_response_t answer;
  ql::grouped_t<ql::stream_t> rows;
  // The rows sit under a default datum as their group and under the same region as the read, so
  // the nested maps of the answer each hold one entry and their element readers get exercised.
  rows.m[ql::datum_t()].substreams[region] =
      ql::keyed_stream_t{{ql::rget_item_t(store_key_t("k"), ql::datum_t(), ql::datum_t(1.0))}, store_key_t("k")};
  answer.result = rows;
  // A limit subscription carries the one key spec that travels.
  changefeed_limit_subscribe_t limit_sub;
  limit_sub.spec.range.transforms = {ql::map_wire_func_t(js("g"))};
  limit_sub.spec.range.sindex = std::string("score");
  limit_sub.spec.range.sorting = sorting_t::DESCENDING;
  limit_sub.spec.range.datumspec = ql::datumspec_t(ql::datum_range_t::universe());
  limit_sub.spec.limit = 10;
  limit_sub.table = "t";
  limit_sub.region = region;
  limit_sub.current_shard = region;
  changefeed_limit_subscribe_response_t limit_answer;
  limit_answer.shards = 2;
  const ql::configured_limits_t limits;
  // The selector byte of each seed must name the type of its record: 0 for read_t, 1 for write_t,
  // 2 for read_response_t, 3 for write_response_t. With another byte the record would be read as
  // the wrong type. Files are numbered by position, so a seed added in the middle renames those
  // after it.
  fuzz::plant_seeds(
      *argc, *argv,
      {seed(0, fuzz::bytes_of(
                   read_t(point_read_t(store_key_t("abc")), ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE))),
       seed(0, fuzz::bytes_of(read_t(rget, ql::profile_flag_t::PROFILE, read_mode_t::MAJORITY))),
       seed(1, fuzz::bytes_of(write_t(batched_insert_t({ql::datum_t(2.0)}, "id", conflict_behavior_t::FUNCTION, js("c"),
                                                       limits, auth::user_context_t(), return_changes_t::YES),
                                      durability_choice_t::HARD, ql::profile_flag_t::DONT_PROFILE, limits))),
       seed(0, fuzz::bytes_of(read_t(limit_sub, ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE))),
       seed(2, fuzz::bytes_of(read_response_t(answer))),
       seed(2, fuzz::bytes_of(read_response_t(limit_answer))),
       seed(3, fuzz::bytes_of(write_response_t(point_write_response_t(point_write_outcome_t::ROW_EXISTED))))});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Without a first byte there is nothing to select by, and size - 1 would wrap around to a huge
  // length.
  if (size == 0)
    return 0;
  // The remainder gives every byte value a record type, so no input is wasted on a bad selector: 6
  // reads a read_response_t just as 2 does, and only a remainder of 3 reaches the default.
  switch (data[0] % 4) {
    case 0:
      fuzz::shard_record_round_trip<read_t>(data + 1, size - 1, fuzz::holds_batch);
      break;
    case 1:
      fuzz::shard_record_round_trip<write_t>(data + 1, size - 1);
      break;
    case 2:
      fuzz::shard_record_round_trip<read_response_t>(data + 1, size - 1);
      break;
    default:
      fuzz::shard_record_round_trip<write_response_t>(data + 1, size - 1);
      break;
  }
  return 0;
}
