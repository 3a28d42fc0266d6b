// Varints, the lengths and counts of every archive form. A value read must be written in its shortest form, which
// reads back as the same value; the forms read may be longer (trailing zero groups), never over ten bytes.

#include <stddef.h>
#include <stdint.h>

#include "base/archive/varint.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  std::vector<std::string> seeds;
  for (uint64_t value : {uint64_t{0}, uint64_t{127}, uint64_t{128}, uint64_t{1} << 32, ~uint64_t{0}}) {
    write_message_t wm;
    serialize_varint_uint64(&wm, value);
    seeds.push_back(fuzz::written(wm));
  }
  fuzz::plant_seeds(*argc, *argv, seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  buffer_read_stream_t s = fuzz::input_stream(data, size);
  uint64_t value;
  if (deserialize_varint_uint64(&s, &value) != archive_result_t::SUCCESS) {
    return 0;
  }
  const std::string input(reinterpret_cast<const char *>(data), static_cast<size_t>(s.tell()));
  if (input.size() > varint_uint64_max_size) {
    fuzz::fail("a varint of more than ten bytes was read", input);
  }
  const uint64_t back = fuzz::check_round_trip(value, deserialize_varint_uint64, serialize_varint_uint64);
  if (back != value) {
    fuzz::fail("a varint reads back as another value", input);
  }
  write_message_t wm;
  serialize_varint_uint64(&wm, value);
  if (fuzz::written(wm).size() != varint_uint64_serialized_size(value) || wm.size() > input.size()) {
    fuzz::fail("a varint is not written in its shortest form", input);
  }
  return 0;
}
