// Binary datums as peers and data files hand them over. Whatever the reader accepts must be a usable value: every
// nested element reachable through the lazy readers, the value printable and comparable (or refused with a query
// error), and the same bytes again after a round trip in either writing mode.

#include <stddef.h>
#include <stdint.h>

#include "datum/datum.hpp"
#include "datum/error.hpp"
#include "datum/serialize_datum.hpp"
#include "support/datum_seeds.hpp"
#include "support/fuzz_support.hpp"

namespace {

// Reaches every element and scalar of the value, as a query walking it would.
void walk(const ql::datum_t &d) {
  switch (d.get_type()) {
    case ql::datum_t::R_ARRAY:
      for (size_t i = 0; i < d.arr_size(); ++i) walk(d.get(i));
      break;
    case ql::datum_t::R_OBJECT:
      for (size_t i = 0; i < d.obj_size(); ++i) {
        const ql::datum_t::pair_t pair = d.get_pair(i);
        (void)pair.first.size();
        walk(pair.second);
      }
      break;
    case ql::datum_t::R_STR:
      (void)d.as_str().size();
      break;
    case ql::datum_t::R_BINARY:
      (void)d.as_binary().size();
      break;
    case ql::datum_t::R_NUM:
      (void)d.as_num();
      break;
    case ql::datum_t::R_BOOL:
      (void)d.as_bool();
      break;
    default:
      break;
  }
}

// The round trip in one writing mode, and the size that mode announces before writing, by which stored values are
// laid out.
void check_mode(const ql::datum_t &d, datum_serialization_check_t check) {
  fuzz::check_round_trip(
      d, [](read_stream_t *s, ql::datum_t *out) { return datum_deserialize(s, out); },
      [check](write_message_t *wm, const ql::datum_t &x) { datum_serialize(wm, x, check); });
  write_message_t wm;
  datum_serialize(&wm, d, check);
  if (datum_serialized_size(d, check) != wm.size()) {
    fuzz::fail("a datum's announced size is not the size written", fuzz::written(wm));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  std::vector<std::string> seeds;
  for (const ql::datum_t &d : fuzz::seed_datums()) seeds.push_back(fuzz::datum_bytes(d));
  // The older layouts, which only the reader knows: the array [true] and the object {"a": null}.
  seeds.push_back(std::string("\x01\x01\x02\x01", 4));
  seeds.push_back(std::string("\x05\x01\x01") + 'a' + '\x03');
  fuzz::plant_seeds(*argc, *argv, seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  buffer_read_stream_t s = fuzz::input_stream(data, size);
  ql::datum_t d;
  if (datum_deserialize(&s, &d) != archive_result_t::SUCCESS) {
    return 0;
  }
  check_mode(d, datum_serialization_check_t::REUSE_BUFFERS);
  check_mode(d, datum_serialization_check_t::CHECK_NESTED);
  if (!d.has()) {
    return 0;
  }
  walk(d);
  try {
    if (d.cmp(d) != 0) {
      fuzz::fail("a datum does not equal itself", std::string(reinterpret_cast<const char *>(data), size));
    }
  } catch (const ql::base_exc_t &) {
    // Values of some pseudo-types do not compare.
  }
  try {
    (void)d.print(quql_version_t::LATEST);
    (void)d.trunc_print();
  } catch (const ql::base_exc_t &) {
    // The extrema have no text.
  }
  return 0;
}
