/*
 * Gives terms a way to wrap a datum as a value carrying their own position, and an argument
 * accessor that fails with an internal error.
 */
#include "qmo_protocol/term.hpp"

#include "qmo_protocol/val.hpp"

namespace ql {

std::unique_ptr<val_t> term_t::datum_val(datum_t datum) const {
  return std::make_unique<val_t>(std::move(datum), backtrace());
}

const std::vector<counted_t<const runtime_term_t>> &term_t::argument_terms() const {
  throw_exc(base_exc_t::INTERNAL, "", __FILE__, __LINE__,
            "This is in term_t to allow stealing args from anoptarg in union_term_t. Only call this on an "
            "op_term_t.");
}

}  // namespace ql
