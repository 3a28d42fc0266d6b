#pragma once
// What the fuzz targets share: the input as a read stream, the report of a broken property, and the round trip that
// every value a reader accepted must survive. A read that fails with an archive result (or throws archive_exc_t,
// the recoverable form of the same) is the expected answer to bad bytes; anything else that goes wrong is a fault.

#include <stddef.h>
#include <stdint.h>

#include <concepts>
#include <string>
#include <type_traits>
#include <vector>

#include "base/archive/archive.hpp"
#include "base/archive/buffer_stream.hpp"

namespace fuzz {

// Reports the broken property with the bytes it concerns and ends the process abnormally, which the fuzzer records as
// a finding together with the input that led to it.
[[noreturn]] void fail(const char *what, const std::string &bytes);

// The bytes appended to the message.
std::string written(const write_message_t &wm);

// The current version's bytes of a value.
template <class T>
std::string bytes_of(const T &value) {
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, value);
  return written(wm);
}

// Writes the seeds, as files of their own, into the first folder named on the fuzzer's command line: its working
// corpus, which the fuzzer reads right after. A run over single inputs names no folder and gets none.
void plant_seeds(int argc, char **argv, const std::vector<std::string> &seeds);

// The input as a stream that the fuzzer's bytes back.
inline buffer_read_stream_t input_stream(const uint8_t *data, size_t size) {
  return buffer_read_stream_t(reinterpret_cast<const char *>(data), size);
}

// Runs the read, taking archive_exc_t as a refusal.
template <class read_fn_t>
archive_result_t guarded_read(read_fn_t &&read) {
  try {
    return read();
  } catch (const archive_exc_t &) {
    return archive_result_t::RANGE_ERROR;
  }
}

// A default value of the type, or for a type without one a copy of the value.
template <class T>
T blank_like(const T &value) {
  if constexpr (std::is_default_constructible_v<T>) {
    (void)value;
    return T{};
  } else {
    return value;
  }
}

// A value that was read must be written again, read back from exactly the bytes written, and written the same
// again: a reader and its writer agree on everything the reader accepts. `read` and `write` work on the current
// version. Returns the value read back.
template <class T, class read_fn_t, class write_fn_t>
T check_round_trip(const T &value, read_fn_t &&read, write_fn_t &&write) {
  write_message_t first;
  write(&first, value);
  const std::string bytes = written(first);
  buffer_read_stream_t s(bytes.data(), bytes.size());
  // Read into a fresh value where the type has one, so that a field the reader forgets to set shows.
  T back = blank_like(value);
  if (guarded_read([&] { return read(&s, &back); }) != archive_result_t::SUCCESS) {
    fail("what was written does not read back", bytes);
  }
  if (static_cast<size_t>(s.tell()) != bytes.size()) {
    fail("reading back leaves bytes behind", bytes);
  }
  write_message_t second;
  write(&second, back);
  if (written(second) != bytes) {
    fail("what was read back writes differently", bytes);
  }
  return back;
}

// The round trip of a type with archive functions, in the current version.
template <class T>
T check_archive_round_trip(const T &value) {
  return check_round_trip(
      value, [](read_stream_t *in, T *out) { return deserialize<cluster_version_t::CLUSTER>(in, out); },
      [](write_message_t *wm, const T &x) { serialize<cluster_version_t::CLUSTER>(wm, x); });
}

// The input is read in version W and the round trip goes through the current version; a type with equality must
// read back equal too. Returns whether the input read.
template <cluster_version_t W, class T>
bool read_and_round_trip(read_stream_t *s, T *value) {
  if (guarded_read([&] { return deserialize<W>(s, value); }) != archive_result_t::SUCCESS) {
    return false;
  }
  const T back = check_archive_round_trip(*value);
  if constexpr (std::equality_comparable<T>) {
    if (!(back == *value)) {
      write_message_t wm;
      serialize<cluster_version_t::CLUSTER>(&wm, *value);
      fail("what was read back differs from what was written", written(wm));
    }
  }
  return true;
}

// For targets over several record types: the first input byte picks the type (modulo their number), the rest is the
// record, read in version W.
template <cluster_version_t W, class... T>
void read_one_of(const uint8_t *data, size_t size) {
  if (size == 0) {
    return;
  }
  const size_t choice = data[0] % sizeof...(T);
  buffer_read_stream_t s = input_stream(data + 1, size - 1);
  size_t index = 0;
  const auto try_type = [&](auto *type_tag) {
    using type_t = std::remove_pointer_t<decltype(type_tag)>;
    if (index++ == choice) {
      type_t value{};
      read_and_round_trip<W>(&s, &value);
    }
  };
  (try_type(static_cast<T *>(nullptr)), ...);
}

// The record types of read_one_of_in_versions.
template <class... T>
struct types_t {};

// For records read in several versions: the first input byte picks the version (modulo their number), the rest goes
// to read_one_of of the types in that version.
template <cluster_version_t... V, class... T>
void read_one_of_in_versions(types_t<T...>, const uint8_t *data, size_t size) {
  if (size == 0) {
    return;
  }
  const size_t choice = data[0] % sizeof...(V);
  size_t index = 0;
  ((index++ == choice ? read_one_of<V, T...>(data + 1, size - 1) : void()), ...);
}

// For targets over records of several versions and records of the current version only: an even first byte sends
// the rest to read_one_of_in_versions of the versioned types, an odd one to read_one_of of the current-version ones.
template <cluster_version_t... V, class... versioned_t, class... current_t>
void read_versioned_or_current(types_t<versioned_t...> versioned, types_t<current_t...>, const uint8_t *data,
                               size_t size) {
  if (size == 0) {
    return;
  }
  if (data[0] % 2 == 0) {
    read_one_of_in_versions<V...>(versioned, data + 1, size - 1);
  } else {
    read_one_of<cluster_version_t::CLUSTER, current_t...>(data + 1, size - 1);
  }
}

// A seed for read_one_of: the choice byte, then the record.
template <class T>
std::string choice_seed(uint8_t choice, const T &value) {
  return std::string(1, static_cast<char>(choice)) + bytes_of(value);
}

}  // namespace fuzz
