#pragma once
// Debug texts of the standard containers, with their elements' own debug_print: a set as "#{" and a map as "{",
// each element after "\n" and separated by ", " (a map entry as key " => " value), closed by "}"; an optional as
// "none" or "opt{" value "}".

#include <map>
#include <optional>
#include <set>

#include "base/containers/printf_buffer.hpp"

template <class T, class C, class A>
void debug_print(printf_buffer_t *buf, const std::set<T, C, A> &set);
template <class K, class V, class C, class A>
void debug_print(printf_buffer_t *buf, const std::map<K, V, C, A> &map);
template <class T>
void debug_print(printf_buffer_t *buf, const std::optional<T> &opt);

template <class T, class C, class A>
void debug_print(printf_buffer_t *buf, const std::set<T, C, A> &set) {
  buf->appendf("#{");
  bool first = true;
  for (const T &elem : set) {
    buf->appendf("%s", first ? "\n" : ", \n");
    first = false;
    debug_print(buf, elem);
  }
  buf->appendf("}");
}

// A map in the same form, with each value written by print_value(buf, value) in place of its own text.
template <class map_t, class fn_t>
void debug_print_map(printf_buffer_t *buf, const map_t &map, const fn_t &print_value) {
  buf->appendf("{");
  bool first = true;
  for (const auto &entry : map) {
    buf->appendf("%s", first ? "\n" : ", \n");
    first = false;
    debug_print(buf, entry.first);
    buf->appendf(" => ");
    print_value(buf, entry.second);
  }
  buf->appendf("}");
}

template <class K, class V, class C, class A>
void debug_print(printf_buffer_t *buf, const std::map<K, V, C, A> &map) {
  debug_print_map(buf, map, [](printf_buffer_t *b, const V &value) { debug_print(b, value); });
}

template <class T>
void debug_print(printf_buffer_t *buf, const std::optional<T> &opt) {
  if (!opt.has_value()) {
    buf->appendf("none");
    return;
  }
  buf->appendf("opt{");
  debug_print(buf, *opt);
  buf->appendf("}");
}
