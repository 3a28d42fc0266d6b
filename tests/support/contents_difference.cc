// The first difference between two key-to-value maps.

#include "support/contents_difference.hpp"

namespace test_support {

// The cut starts at 25 bytes: a 24-byte value is shown whole, a 25-byte one as its first 20 bytes
// and "(25 bytes)".
std::string value_text(const std::optional<std::string> &value) {
  if (!value.has_value())
    return "<absent>";
  return value->size() <= 24 ? "\"" + *value + "\""
                             : "\"" + value->substr(0, 20) + "...\" (" + std::to_string(value->size()) + " bytes)";
}

std::string first_difference(const std::map<std::string, std::string> &expected,
                             const std::map<std::string, std::string> &actual) {
  auto e = expected.begin();
  auto a = actual.begin();
  while (e != expected.end() || a != actual.end()) {
    // Both maps iterate in key order, so the smaller front key cannot turn up later in the other
    // map: {a, c} against {b, c} reports a as missing.
    if (a == actual.end() || (e != expected.end() && e->first < a->first))
      return e->first + " is missing (expected " + value_text(e->second) + ")";
    if (e == expected.end() || a->first < e->first)
      return a->first + " is there with " + value_text(a->second) + " but should be absent";
    // Neither key is smaller here, so both iterators stand on the same key.
    if (e->second != a->second)
      return e->first + " is " + value_text(a->second) + ", expected " + value_text(e->second);
    ++e;
    ++a;
  }
  return "";
}

}  // namespace test_support
