#pragma once
// What the tests of the two query printers share: a client term printed by a printer at a width, repeated texts
// for deep terms, and the cases of layouts at the widths the server prints at.

#include <string>

#include "query/pprint/pprint.hpp"
#include "query/term_test_util.hpp"

namespace test_support {

// The client term, walked as a query's, turned into a document by the printer and laid out at the width.
template <class printer_t>
std::string print_term(const printer_t &printer, const std::string &term_json, size_t width) {
  walked_term_t term(term_json, false);
  return pprint::pretty_print(width, printer(term.root()));
}

inline std::string repeat(const std::string &s, size_t n) {
  std::string result;
  for (size_t i = 0; i < n; ++i) {
    result += s;
  }
  return result;
}

// A term laid out at 80 columns (functions printed as text) and at 89 (the jobs table).
struct layout_case_t {
  const char *name;
  std::string term;
  const char *at_80;
  const char *at_89;
};

}  // namespace test_support
