/*
 * Chooses the class of each raw term by its type and constructs it in the compile scope.
 * Constructing a term compiles its arguments, so compilation recurses as deep as the query nests,
 * and compile_term_tree is the entry that runs this step with a stack margin.
 */
#include "qmo_protocol/term_registry.hpp"

#include "qmo_protocol/func_term.hpp"
#include "qmo_protocol/terms/terms.hpp"

namespace ql {

counted_t<const term_t> compile_term(compile_scope_t *scope, const raw_term_t &t) {
  // A new term type needs a case here before queries can use it; without one it falls to the
  // default and fails with an error at the term's position.
  switch (t.type()) {
    case Term::DATUM:
      return make_datum_term(scope, t);
    case Term::MAKE_ARRAY:
      return make_make_array_term(scope, t);
    case Term::MAKE_OBJ:
      return make_make_obj_term(scope, t);
    case Term::VAR:
      return make_var_term(scope, t);
    case Term::IMPLICIT_VAR:
      return make_implicit_var_term(scope, t);
    case Term::FUNC:
      return make_counted<const func_term_t>(scope, t);
    case Term::FUNCALL:
      return make_funcall_term(scope, t);
    case Term::BRANCH:
      return make_branch_term(scope, t);
    case Term::ERROR:
      return make_error_term(scope, t);
    case Term::ARGS:
      return make_args_term(scope, t);
    case Term::DB:
      return make_db_term(scope, t);
    default:
      // Every other term type is a valid one (the walk of the query refused the rest) whose class is still to come.
      raise_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
                strprintf("The term `%s` is not available on this server yet.", Term::TermType_Name(t.type()).c_str()),
                t.bt());
  }
}

counted_t<const term_t> compile_term_tree(compile_scope_t *scope, const raw_term_t &t) {
  return run_with_stack_margin(compile_stack_margin, [&]() { return compile_term(scope, t); });
}

}  // namespace ql
