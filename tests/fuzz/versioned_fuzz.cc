// Records stored behind their version byte: the byte decides which reader runs. A byte of a version too old to read
// hands over to the caller's handling (here a throw); any other byte outside the known versions is refused.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/archive/versioned.hpp"
#include "support/fuzz_support.hpp"

namespace {

using record_t = std::map<std::string, std::vector<uint64_t>>;

struct obsolete_t {};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const std::string record = fuzz::bytes_of(record_t{{"a", {1, 2}}, {"b", {}}});
  std::vector<std::string> seeds;
  for (int8_t version : {0, 2, 6, 8, 9}) seeds.push_back(std::string(1, static_cast<char>(version)) + record);
  fuzz::plant_seeds(*argc, *argv, seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  buffer_read_stream_t s = fuzz::input_stream(data, size);
  cluster_version_t version;
  try {
    if (fuzz::guarded_read([&] { return deserialize_cluster_version(&s, &version, [] { throw obsolete_t(); }); }) !=
        archive_result_t::SUCCESS) {
      return 0;
    }
  } catch (const obsolete_t &) {
    return 0;
  }
  record_t record;
  if (deserialize_for_version(version, &s, &record) != archive_result_t::SUCCESS) {
    return 0;
  }
  fuzz::check_archive_round_trip(record);
  return 0;
}
