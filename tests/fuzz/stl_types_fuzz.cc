// Strings and the standard containers, which every record is built of: one record that nests each of them, with
// names, byte blobs and timestamps among its elements. Lengths and counts from the input must never commit memory for
// more than has arrived.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/containers/binary_blob.hpp"
#include "base/containers/name_string.hpp"
#include "base/repli_timestamp.hpp"
#include "support/fuzz_support.hpp"

namespace {

using element_t =
    std::variant<std::string, std::map<uint32_t, std::set<std::string>>, std::optional<std::pair<bool, int64_t>>,
                 double, name_string_t, repli_timestamp_t, std::vector<std::vector<uint8_t>>, binary_blob_t>;
using record_t = std::vector<element_t>;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const record_t record = {
      std::string("text"),
      std::map<uint32_t, std::set<std::string>>{{1, {"a", "b"}}, {7, {}}},
      std::optional<std::pair<bool, int64_t>>(std::make_pair(true, int64_t{-5})),
      std::optional<std::pair<bool, int64_t>>(),
      2.5,
      name_string_t::guarantee_valid("name_1"),
      repli_timestamp_t{42},
      std::vector<std::vector<uint8_t>>{{1, 2, 3}, {}},
      binary_blob_t("\0\1\2", 3),
  };
  fuzz::plant_seeds(*argc, *argv, {fuzz::bytes_of(record), fuzz::bytes_of(record_t{})});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  buffer_read_stream_t s = fuzz::input_stream(data, size);
  record_t record;
  if (deserialize<cluster_version_t::CLUSTER>(&s, &record) != archive_result_t::SUCCESS) {
    return 0;
  }
  // By the bytes alone: a NaN read back does not equal itself.
  fuzz::check_archive_round_trip(record);
  return 0;
}
