#pragma once
// The text forms of changefeed values for logs and failed checks: debug_str gives a string, debug_print appends to
// a printf buffer. Optional values print as "opt(...)" and a line break, pairs as "pair(..., ...)".

#include <stdint.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"
#include "core/uuid.hpp"
#include "datum/datum.hpp"
#include "query/changefeed/change_val.hpp"
#include "query/changefeed/msg.hpp"
#include "query/changefeed/stamped_range.hpp"

class printf_buffer_t;

namespace ql {
namespace changefeed {

std::string debug_str(const std::string &s);
std::string debug_str(const datum_t &d);
std::string debug_str(const uuid_u &id);
std::string debug_str(uint64_t n);
std::string debug_str(const store_key_t &key);
std::string debug_str(const msg_t::limit_change_t &change);
std::string debug_str(const stamped_range_t &range);
std::string debug_str(const indexed_datum_t &d);
std::string debug_str(const change_val_t &change);

template <class T>
std::string debug_str(const std::optional<T> &x);

template <class A, class B>
std::string debug_str(const std::pair<A, B> &p) {
  return "pair(" + debug_str(p.first) + ", " + debug_str(p.second) + ")";
}

template <class T>
std::string debug_str(const std::optional<T> &x) {
  return "opt(" + (x.has_value() ? debug_str(*x) : std::string()) + ")\n";
}

void debug_print(printf_buffer_t *buf, const std::deque<std::pair<key_range_t, uint64_t>> &ranges);
void debug_print(printf_buffer_t *buf, const stamped_range_t &range);

}  // namespace changefeed
}  // namespace ql
