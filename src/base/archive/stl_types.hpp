#pragma once
// The encodings of strings and of the standard containers: a string or a sequence is a varint count followed by its
// bytes or elements, an optional value a presence byte and the value, a variant a one-byte index and the
// alternative. Elements are written and read with the same version as their container. Readers never commit memory
// for more than has actually arrived, whatever length or count the input announces.

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/archive/archive.hpp"
#include "base/archive/varint.hpp"

namespace archive_internal {

void serialize_string(write_message_t *wm, const std::string &s);
archive_result_t deserialize_string(read_stream_t *s, std::string *out);

// A length or element count: a varint that must fit in 32 bits.
archive_result_t deserialize_count(read_stream_t *s, uint64_t *count);

// How far ahead of the bytes that have arrived a reader commits memory for a string or a vector.
constexpr size_t read_ahead_bytes = 65536;

template <cluster_version_t W, class V, size_t... I>
archive_result_t deserialize_variant_alternative(read_stream_t *s, V *x, size_t index, std::index_sequence<I...>) {
  using reader_t = archive_result_t (*)(read_stream_t *, V *);
  static constexpr reader_t readers[] = {
      [](read_stream_t *str, V *v) -> archive_result_t { return deserialize<W>(str, &v->template emplace<I>()); }...};
  return readers[index](s, x);
}

}  // namespace archive_internal

// std::string: the varint length, then the bytes. A length above 32 bits is RANGE_ERROR; the destination is empty
// after any failure.
ARCHIVE_SAME_IN_EVERY_VERSION(std::string, archive_internal::serialize_string, archive_internal::deserialize_string)

template <cluster_version_t W>
size_t serialized_size(const std::string &x) {
  return varint_uint64_serialized_size(x.size()) + x.size();
}

// std::pair: the first member, then the second.
template <cluster_version_t W, class T, class U>
void serialize(write_message_t *wm, const std::pair<T, U> &x) {
  serialize<W>(wm, x.first);
  serialize<W>(wm, x.second);
}

template <cluster_version_t W, class T, class U>
archive_result_t deserialize(read_stream_t *s, std::pair<T, U> *x) {
  const archive_result_t res = deserialize<W>(s, &x->first);
  if (res != archive_result_t::SUCCESS) return res;
  return deserialize<W>(s, &x->second);
}

// std::vector: the varint count, then the elements in order. After a failure the vector holds the elements read so
// far and the one that failed.
template <cluster_version_t W, class T, class A>
void serialize(write_message_t *wm, const std::vector<T, A> &x) {
  serialize_varint_uint64(wm, x.size());
  for (const T &elem : x) serialize<W>(wm, elem);
}

template <cluster_version_t W, class T, class A>
archive_result_t deserialize(read_stream_t *s, std::vector<T, A> *x) {
  x->clear();
  uint64_t count;
  archive_result_t res = archive_internal::deserialize_count(s, &count);
  if (res != archive_result_t::SUCCESS) return res;
  x->reserve(std::min<uint64_t>(count, std::max<size_t>(1, archive_internal::read_ahead_bytes / sizeof(T))));
  for (uint64_t i = 0; i < count; ++i) {
    x->emplace_back();
    res = deserialize<W>(s, &x->back());
    if (res != archive_result_t::SUCCESS) return res;
  }
  return archive_result_t::SUCCESS;
}

// std::set and std::map: the varint count, then the elements in sorted order, a map entry as its key and then its
// value. Each element read is inserted at the end hint, so sorted input goes in at constant cost per element.
template <cluster_version_t W, class T, class C, class A>
void serialize(write_message_t *wm, const std::set<T, C, A> &x) {
  serialize_varint_uint64(wm, x.size());
  for (const T &elem : x) serialize<W>(wm, elem);
}

template <cluster_version_t W, class T, class C, class A>
archive_result_t deserialize(read_stream_t *s, std::set<T, C, A> *x) {
  x->clear();
  uint64_t count;
  archive_result_t res = archive_internal::deserialize_count(s, &count);
  if (res != archive_result_t::SUCCESS) return res;
  for (uint64_t i = 0; i < count; ++i) {
    T elem;
    res = deserialize<W>(s, &elem);
    if (res != archive_result_t::SUCCESS) return res;
    x->insert(x->end(), std::move(elem));
  }
  return archive_result_t::SUCCESS;
}

template <cluster_version_t W, class K, class V, class C, class A>
void serialize(write_message_t *wm, const std::map<K, V, C, A> &x) {
  serialize_varint_uint64(wm, x.size());
  for (const auto &entry : x) {
    serialize<W>(wm, entry.first);
    serialize<W>(wm, entry.second);
  }
}

template <cluster_version_t W, class K, class V, class C, class A>
archive_result_t deserialize(read_stream_t *s, std::map<K, V, C, A> *x) {
  x->clear();
  uint64_t count;
  archive_result_t res = archive_internal::deserialize_count(s, &count);
  if (res != archive_result_t::SUCCESS) return res;
  for (uint64_t i = 0; i < count; ++i) {
    std::pair<K, V> entry;
    res = deserialize<W>(s, &entry);
    if (res != archive_result_t::SUCCESS) return res;
    x->emplace_hint(x->end(), std::move(entry));
  }
  return archive_result_t::SUCCESS;
}

// std::optional: a presence byte (0 or 1), then the value when present.
template <cluster_version_t W, class T>
void serialize(write_message_t *wm, const std::optional<T> &x) {
  serialize<W>(wm, x.has_value());
  if (x.has_value()) serialize<W>(wm, *x);
}

template <cluster_version_t W, class T>
archive_result_t deserialize(read_stream_t *s, std::optional<T> *x) {
  bool present;
  const archive_result_t res = deserialize<W>(s, &present);
  if (res != archive_result_t::SUCCESS) return res;
  if (!present) {
    x->reset();
    return archive_result_t::SUCCESS;
  }
  return deserialize<W>(s, &x->emplace());
}

// std::variant: one byte holding the index of the alternative, then the alternative. An index at or above the number
// of alternatives is RANGE_ERROR.
template <cluster_version_t W, class... Ts>
void serialize(write_message_t *wm, const std::variant<Ts...> &x) {
  static_assert(sizeof...(Ts) <= 256, "a variant's index is written in one byte");
  serialize<W>(wm, static_cast<uint8_t>(x.index()));
  std::visit([wm](const auto &alternative) { serialize<W>(wm, alternative); }, x);
}

template <cluster_version_t W, class... Ts>
archive_result_t deserialize(read_stream_t *s, std::variant<Ts...> *x) {
  uint8_t index;
  const archive_result_t res = deserialize<W>(s, &index);
  if (res != archive_result_t::SUCCESS) return res;
  if (index >= sizeof...(Ts)) return archive_result_t::RANGE_ERROR;
  return archive_internal::deserialize_variant_alternative<W>(s, x, index, std::index_sequence_for<Ts...>{});
}
