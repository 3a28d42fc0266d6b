// Datum specs inside read requests from peers. Whatever the reader accepts must answer the questions a shard asks of
// it (or refuse with a query error) and survive a round trip.

#include <stddef.h>
#include <stdint.h>

#include "datum/datumspec.hpp"
#include "datum/error.hpp"
#include "support/datum_seeds.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const std::vector<ql::datum_t> datums = fuzz::seed_datums();
  ql::datumspec_t::values_t values;
  for (size_t i = 0; i < datums.size(); ++i) values.emplace(datums[i], i);
  std::vector<std::string> seeds = {fuzz::bytes_of(ql::datumspec_t(values)),
                                    fuzz::bytes_of(ql::datumspec_t(ql::datum_range_t::universe())),
                                    fuzz::bytes_of(ql::datumspec_t())};
  for (size_t i = 0; i + 1 < datums.size(); ++i) {
    seeds.push_back(fuzz::bytes_of(
        ql::datumspec_t(ql::datum_range_t(datums[i], key_range_t::closed, datums[i + 1], key_range_t::open))));
  }
  fuzz::plant_seeds(*argc, *argv, seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  buffer_read_stream_t s = fuzz::input_stream(data, size);
  ql::datumspec_t spec;
  if (deserialize_datumspec(&s, &spec) != archive_result_t::SUCCESS) {
    return 0;
  }
  fuzz::check_round_trip(spec, deserialize_datumspec, serialize_datumspec);
  // A range read from a peer may hold bounds that ranges built here never do (an empty datum, a `none` kind): only a
  // set's queries are defined for every value read.
  spec.visit([](const ql::datum_range_t &) {},
             [](const ql::datumspec_t::values_t &values) {
               const ql::datumspec_t set(values);
               try {
                 for (const auto &entry : values) {
                   if (set.copies_of(entry.first) != entry.second) {
                     fuzz::fail("a value of a set is not found in it", std::string());
                   }
                 }
                 (void)set.enclosing_range();
                 (void)set.is_empty();
                 (void)set.primary_key_map();
                 (void)set.trim_to_key_range(key_range_t::universe(), quql_version_t::LATEST);
               } catch (const ql::base_exc_t &) {
                 // Values that do not compare, or have no key.
               }
             });
  return 0;
}
