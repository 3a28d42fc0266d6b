// Shard operations and their answers as they arrive from another server: the first input byte picks a read, a
// write, a read's answer or a write's answer, the rest is read as one. Bad bytes must be refused with an archive
// result (a function body that does not compile is a query error, which refuses the message too); whatever reads
// must write again, read back from exactly those bytes and write them the same. A batch travels as the time since
// it started, which moves between two writes, so values holding a batch only keep their length.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <variant>

#include "qmo_protocol/error.hpp"
#include "qmo_protocol/js_func.hpp"
#include "qmo_protocol/protocol_wire.hpp"
#include "support/fuzz_support.hpp"

namespace {

template <class T>
archive_result_t refusing_read(read_stream_t *s, T *out) {
  try {
    return deserialize<cluster_version_t::CLUSTER>(s, out);
  } catch (const archive_exc_t &) {
    return archive_result_t::RANGE_ERROR;
  } catch (const ql::exc_t &) {
    return archive_result_t::RANGE_ERROR;
  } catch (const ql::datum_exc_t &) {
    return archive_result_t::RANGE_ERROR;
  }
}

bool holds_batch(const read_t &r) {
  return std::holds_alternative<rget_read_t>(r.read) || std::holds_alternative<intersecting_geo_read_t>(r.read);
}
template <class T>
bool holds_batch(const T &) {
  return false;
}

template <class T>
void read_and_round_trip(const uint8_t *data, size_t size) {
  buffer_read_stream_t in = fuzz::input_stream(data, size);
  T value;
  if (refusing_read(&in, &value) != archive_result_t::SUCCESS)
    return;
  const std::string first = fuzz::bytes_of(value);
  buffer_read_stream_t again(first.data(), first.size());
  T back;
  if (refusing_read(&again, &back) != archive_result_t::SUCCESS)
    fuzz::fail("what was written does not read back", first);
  if (static_cast<size_t>(again.tell()) != first.size())
    fuzz::fail("reading back leaves bytes behind", first);
  const std::string second = fuzz::bytes_of(back);
  if (holds_batch(value) ? second.size() != first.size() : second != first) {
    fuzz::fail("what was read back writes differently", first);
  }
}

counted_t<const ql::func_t> js(const char *source) {
  return make_counted<const ql::js_func_t>(source, 9, ql::backtrace_id_t(1));
}

std::string seed(uint8_t choice, const std::string &record) {
  return std::string(1, static_cast<char>(choice)) + record;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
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
  rows.m[ql::datum_t()].substreams[region] =
      ql::keyed_stream_t{{ql::rget_item_t(store_key_t("k"), ql::datum_t(), ql::datum_t(1.0))}, store_key_t("k")};
  answer.result = rows;
  const ql::configured_limits_t limits;
  fuzz::plant_seeds(
      *argc, *argv,
      {seed(0, fuzz::bytes_of(
                   read_t(point_read_t(store_key_t("abc")), ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE))),
       seed(0, fuzz::bytes_of(read_t(rget, ql::profile_flag_t::PROFILE, read_mode_t::MAJORITY))),
       seed(1, fuzz::bytes_of(write_t(batched_insert_t({ql::datum_t(2.0)}, "id", conflict_behavior_t::FUNCTION, js("c"),
                                                       limits, auth::user_context_t(), return_changes_t::YES),
                                      durability_choice_t::HARD, ql::profile_flag_t::DONT_PROFILE, limits))),
       seed(2, fuzz::bytes_of(read_response_t(answer))),
       seed(3, fuzz::bytes_of(write_response_t(point_write_response_t(point_write_outcome_t::ROW_EXISTED))))});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  switch (data[0] % 4) {
    case 0:
      read_and_round_trip<read_t>(data + 1, size - 1);
      break;
    case 1:
      read_and_round_trip<write_t>(data + 1, size - 1);
      break;
    case 2:
      read_and_round_trip<read_response_t>(data + 1, size - 1);
      break;
    default:
      read_and_round_trip<write_response_t>(data + 1, size - 1);
      break;
  }
  return 0;
}
