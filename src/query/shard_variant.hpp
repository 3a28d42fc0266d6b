#pragma once
// The variants inside shard operations and their answers. On the wire a variant is a tag byte holding the
// alternative's position counted from 1, then the alternative; tag 0, or a tag past the last alternative, is
// RANGE_ERROR. A distinct type, so that a variant nested in a list or an optional value keeps this form too. The
// archive functions of the alternatives that live outside their types' namespaces (those of the standard containers
// and of query errors) are included first, so that the functions here find them.

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <variant>

#include "base/archive/archive.hpp"
#include "base/archive/stl_types.hpp"
#include "datum/error_serialization.hpp"

template <class... Ts>
class shard_variant_t : public std::variant<Ts...> {
 public:
  static_assert(sizeof...(Ts) < 256, "a tag is one byte");
  static constexpr size_t alternative_count = sizeof...(Ts);

  using std::variant<Ts...>::variant;
  using std::variant<Ts...>::operator=;

  const std::variant<Ts...> &as_variant() const { return *this; }
  std::variant<Ts...> &as_variant() { return *this; }

  template <cluster_version_t W>
  friend void serialize(write_message_t *wm, const shard_variant_t &x) {
    serialize<W>(wm, static_cast<uint8_t>(x.index() + 1));
    std::visit([wm](const auto &alternative) { serialize<W>(wm, alternative); }, x.as_variant());
  }

  // The old content is replaced by a default value of the tagged alternative, which is then read in place.
  template <cluster_version_t W>
  friend archive_result_t deserialize(read_stream_t *s, shard_variant_t *x) {
    uint8_t tag;
    const archive_result_t res = deserialize<W>(s, &tag);
    if (res != archive_result_t::SUCCESS)
      return res;
    if (tag == 0 || tag > alternative_count)
      return archive_result_t::RANGE_ERROR;
    return x->template read_alternative<W>(s, tag - 1, std::index_sequence_for<Ts...>{});
  }

 private:
  template <cluster_version_t W, size_t... I>
  archive_result_t read_alternative(read_stream_t *s, size_t index, std::index_sequence<I...>) {
    using reader_t = archive_result_t (*)(read_stream_t *, shard_variant_t *);
    static constexpr reader_t readers[] = {[](read_stream_t *str, shard_variant_t *v) -> archive_result_t {
      return deserialize<W>(str, &v->template emplace<I>());
    }...};
    return readers[index](s, this);
  }
};
