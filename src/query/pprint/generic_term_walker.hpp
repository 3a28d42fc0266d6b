#pragma once
// The walker over stored terms that the query printers implement: `walk` is the entry of a print, and every visit
// of a term, the root's and each nested one's, goes through `visit_generic`.

#include "query/raw_term.hpp"

namespace pprint {

template <class result_t>
class generic_term_walker_t {
 public:
  virtual ~generic_term_walker_t() {}
  result_t walk(const ql::raw_term_t &t) { return visit_generic(t); }

 protected:
  virtual result_t visit_generic(const ql::raw_term_t &t) = 0;
};

}  // namespace pprint
