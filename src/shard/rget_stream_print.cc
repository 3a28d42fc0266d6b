// The debugging text of the row streams of range reads.
#include "shard/rget_stream_print.hpp"

namespace ql {

void debug_print(printf_buffer_t *buf, const rget_item_t &item) {
  buf->appendf("rget_item{key=");
  debug_print(buf, item.key);
  buf->appendf(", sindex_key=");
  debug_print(buf, item.sindex_key);
  buf->appendf(", data=");
  debug_print(buf, item.data);
  buf->appendf("}");
}

void debug_print(printf_buffer_t *buf, const keyed_stream_t &keyed) {
  buf->appendf("keyed_stream_t([");
  for (size_t i = 0; i < keyed.stream.size(); ++i) {
    // The separator goes before each item but the first, so an empty stream prints as "[]" with
    // nothing between the brackets.
    if (i != 0)
      buf->appendf(", ");
    debug_print(buf, keyed.stream[i]);
  }
  buf->appendf("], ");
  debug_print(buf, keyed.last_key);
  buf->appendf(")");
}

void debug_print(printf_buffer_t *buf, const stream_t &stream) {
  buf->appendf("{");
  // A map iteration has no index to test, so a flag marks the first region. A stream without
  // regions prints as "{}".
  bool first = true;
  for (const auto &[region, keyed] : stream.substreams) {
    if (!first)
      buf->appendf(", ");
    first = false;
    // The casts make the arguments match %llx on platforms where a 64-bit integer is another type
    // than unsigned long long.
    buf->appendf("\nhash_region_t{beg: 0x%llx, end: 0x%llx, inner: ", static_cast<unsigned long long>(region.beg),
                 static_cast<unsigned long long>(region.end));
    debug_print(buf, region.inner);
    buf->appendf("} => ");
    debug_print(buf, keyed);
  }
  buf->appendf("}");
}

}  // namespace ql
