/*
 * Each function is written as a small query term with the term builder and then compiled by
 * compile_builtin_func. The functions ending in _func_term give just the term, in a builder the
 * caller owns; those starting with make_ go through build, which supplies the builder and the
 * position.
 */
#include "query/func_builders.hpp"

#include "query/func_term.hpp"

namespace ql {

namespace {

// The builder variables of the functions' parameters.
constexpr int64_t field_getter_var = 20;
constexpr int64_t pluck_var = 21;
constexpr int64_t equality_var = 22;
constexpr int64_t page_var = 23;

// The function of the term that `make_term` builds for the datum, at that position.
counted_t<const func_t> build(built_term_t (*make_term)(term_builder_t *, const datum_t &), const datum_t &d,
                              backtrace_id_t bt) {
  // Local to this call, so the term made in it has to be compiled before build returns.
  term_builder_t r(bt);
  return compile_builtin_func(make_term(&r, d).root_term());
}

}  // namespace

// With no parameter the function has no argument names, which quql_func_t::call takes as accepting
// any number of arguments.
built_term_t constant_func_term(term_builder_t *r, const datum_t &value) { return r->fun(r->expr(value)); }

built_term_t field_getter_func_term(term_builder_t *r, const datum_t &key) {
  // The same number names the parameter and the reference in the body; if they differed, the body
  // would refer to a variable that is not in scope when it is compiled.
  return r->fun(field_getter_var, r->var(field_getter_var).get_field(key));
}

built_term_t pluck_func_term(term_builder_t *r, const datum_t &fields) {
  return r->fun(pluck_var, r->var(pluck_var).pluck(fields));
}

built_term_t equality_func_term(term_builder_t *r, const datum_t &value) {
  return r->fun(equality_var, r->var(equality_var).eq(value));
}

built_term_t page_func_term(term_builder_t *r, const datum_t &method) {
  const datum_string_t &name = method.as_str();
  if (name != "link-next") {
    // There is no term or function yet to raise through, so the position comes from the builder.
    raise_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
              strprintf("`page` method '%s' not recognized, only 'link-next' is available.", name.to_std().c_str()),
              r->bt());
  }
  // A missing step anywhere in the chain, such as a response with no link header or no next page,
  // makes the result null through the default.
  return r->fun(page_var,
                r->var(page_var).get_field("header").get_field("link").get_field("rel=\"next\"").default_(r->null()));
}

counted_t<const func_t> make_constant_func(const datum_t &value, backtrace_id_t bt) {
  return build(constant_func_term, value, bt);
}

counted_t<const func_t> make_field_getter_func(const datum_t &key, backtrace_id_t bt) {
  return build(field_getter_func_term, key, bt);
}

counted_t<const func_t> make_pluck_func(const datum_t &fields, backtrace_id_t bt) {
  return build(pluck_func_term, fields, bt);
}

counted_t<const func_t> make_equality_func(const datum_t &value, backtrace_id_t bt) {
  return build(equality_func_term, value, bt);
}

counted_t<const func_t> make_page_func(const datum_t &method, backtrace_id_t bt) {
  // Null is handled first, as page_func_term would reject it for not being a string. The caller
  // gets an empty pointer and must test for it.
  if (method.get_type() == datum_t::R_NULL) {
    return counted_t<const func_t>();
  }
  return build(page_func_term, method, bt);
}

}  // namespace ql
