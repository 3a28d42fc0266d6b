// The text forms of changefeed values.

#include "query/changefeed/debug_str.hpp"

#include <inttypes.h>

#include "base/containers/printf_buffer.hpp"
#include "datum/quql_version.hpp"

namespace ql {
namespace changefeed {

// Builds text by nesting: a composite value wraps the debug_str of its parts in a type name and
// parentheses, down to strings, numbers, keys and datums. Pairs and optionals inside a change or
// limit change go through the header's templates. The debug_print overloads append to the caller's
// buffer instead of returning a string, and lay out a stamped range differently from debug_str.
std::string debug_str(const std::string &s) { return "str(" + s + ")"; }

std::string debug_str(const datum_t &d) {
  // An empty handle is tested for first and prints as datum(UNINITIALIZED).
  return "datum(" + (d.has() ? d.print(quql_version_t::LATEST) : std::string("UNINITIALIZED")) + ")";
}

std::string debug_str(const uuid_u &id) { return "uuid(" + uuid_to_str(id) + ")"; }

std::string debug_str(uint64_t n) { return strprintf("%" PRIu64, n); }

std::string debug_str(const store_key_t &key) {
  printf_buffer_t buf;
  debug_print(&buf, key);
  return "store_key_t(" + std::string(buf.c_str(), buf.size()) + ")";
}

std::string debug_str(const msg_t::limit_change_t &change) {
  return "limit_change_t(" + debug_str(change.sub) + ", " + debug_str(change.old_key) + ", " +
         debug_str(change.new_val) + ")";
}

std::string debug_str(const indexed_datum_t &d) {
  std::string index("boost::none");
  if (d.btree_index_key.has_value()) {
    printf_buffer_t buf;
    // The key is passed as bytes with a length, so its end does not depend on a terminating zero.
    debug_print_quoted_string(&buf, reinterpret_cast<const uint8_t *>(d.btree_index_key->data()),
                              d.btree_index_key->size());
    index.assign(buf.c_str(), buf.size());
  }
  return "indexed_datum_t(val: " + debug_str(d.val) + ", index: " + index + ")";
}

std::string debug_str(const change_val_t &change) {
  // Both sides are optionals, whose text ends in a line break, so one change spans three lines; an
  // absent side shows as opt().
  return "change_val_t(" + debug_str(change.source_stamp) + ", " + debug_str(change.pkey) + ", " +
         debug_str(change.old_val) + ", " + debug_str(change.new_val) + ")\n";
}

std::string debug_str(const stamped_range_t &range) {
  std::string out = strprintf("stamped_range_t(%" PRIu64 ", ", range.next_stamp_wanted);
  out += range.fence_key.to_quoted_string() + ", [";
  bool first = true;
  // Two ranges at stamps 3 and 4 come out as [pair(..., 3), pair(..., 4)], and no ranges as [].
  for (const auto &entry : range.ranges) {
    if (!first)
      out += ", ";
    first = false;
    out += "pair(" + entry.first.print_to_string() + ", " + debug_str(entry.second) + ")";
  }
  return out + "])";
}

void debug_print(printf_buffer_t *buf, const std::deque<std::pair<key_range_t, uint64_t>> &ranges) {
  buf->appendf("deque{");
  bool first = true;
  for (const auto &entry : ranges) {
    if (!first)
      buf->appendf(", ");
    first = false;
    // Each entry starts on a line of its own, after the comma that ends the previous one; an empty
    // deque stays deque{}.
    buf->appendf("\n");
    ::debug_print(buf, entry.first);
    buf->appendf(" => \"%" PRIu64 "\"", entry.second);
  }
  buf->appendf("}");
}

void debug_print(printf_buffer_t *buf, const stamped_range_t &range) {
  buf->appendf("stamped_range_t{\"%" PRIu64 "\", ", range.next_stamp_wanted);
  ::debug_print(buf, range.fence_key);
  buf->appendf(", ");
  debug_print(buf, range.ranges);
  buf->appendf("}");
}

}  // namespace changefeed
}  // namespace ql
