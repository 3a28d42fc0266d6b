#include "qmo_protocol/term.hpp"

namespace ql {

const std::vector<counted_t<const runtime_term_t>> &term_t::argument_terms() const {
  throw_exc(base_exc_t::INTERNAL, "", __FILE__, __LINE__,
            "This is in term_t to allow stealing args from anoptarg in union_term_t. Only call this on an "
            "op_term_t.");
}

}  // namespace ql
