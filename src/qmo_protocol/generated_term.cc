#include "qmo_protocol/generated_term.hpp"

#include "qmo_protocol/stack_guard.hpp"

namespace ql {

generated_term_t::generated_term_t(Term::TermType type_, backtrace_id_t bt_) : type(type_), bt(bt_) {}

generated_term_t::~generated_term_t() {
  // Releasing the last reference to an argument destroys it in turn, as deep as the tree goes.
  call_with_enough_stack([this]() {
    args.clear();
    optargs.clear();
  });
}

}  // namespace ql
