#pragma once
// The join of two maps of semilattice values: entries only in the second are copied, entries in both are joined.

#include <map>

template <class K, class V, class C, class A>
void semilattice_join(std::map<K, V, C, A> *a, const std::map<K, V, C, A> &b) {
  for (const auto &entry : b) {
    auto hint = a->lower_bound(entry.first);
    if (hint == a->end() || a->key_comp()(entry.first, hint->first))
      a->insert(hint, entry);
    else
      semilattice_join(&hint->second, entry.second);
  }
}
