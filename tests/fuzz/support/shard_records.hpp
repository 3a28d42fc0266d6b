#pragma once
// What the fuzz targets over records that hold shard operations share. Such a record is refused with an archive
// result or a query error (a function body that does not compile refuses the message too); one that reads must
// write again, read back from exactly those bytes and write them the same. A batch travels as the time since it
// started, which moves between two writes, so a record holding one need only keep its length.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "shard/protocol_wire.hpp"
#include "support/fuzz_support.hpp"

namespace fuzz {

// Whether the read carries a batch, whose bytes move with time.
bool holds_batch(const read_t &r);

// The current-version read, taking archive_exc_t and query errors as a refusal.
archive_result_t refuse_query_errors(read_stream_t *s, archive_result_t (*read)(read_stream_t *, void *), void *out);

template <class T>
archive_result_t shard_record_read(read_stream_t *s, T *out) {
  return refuse_query_errors(
      s, [](read_stream_t *in, void *x) { return deserialize<cluster_version_t::CLUSTER>(in, static_cast<T *>(x)); },
      out);
}

// Reads a T from the bytes and, when it reads, checks its round trip; `timed(value)` says whether it holds a batch.
template <class T, class timed_fn_t>
void shard_record_round_trip(const uint8_t *data, size_t size, timed_fn_t &&timed) {
  buffer_read_stream_t in = input_stream(data, size);
  T value;
  if (shard_record_read(&in, &value) != archive_result_t::SUCCESS)
    return;
  const std::string first = bytes_of(value);
  buffer_read_stream_t again(first.data(), first.size());
  T back;
  if (shard_record_read(&again, &back) != archive_result_t::SUCCESS)
    fail("what was written does not read back", first);
  if (static_cast<size_t>(again.tell()) != first.size())
    fail("reading back leaves bytes behind", first);
  const std::string second = bytes_of(back);
  if (timed(value) ? second.size() != first.size() : second != first)
    fail("what was read back writes differently", first);
}

// For records that never hold a batch.
template <class T>
void shard_record_round_trip(const uint8_t *data, size_t size) {
  shard_record_round_trip<T>(data, size, [](const T &) { return false; });
}

}  // namespace fuzz
