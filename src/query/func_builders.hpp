#pragma once
// The small functions the server builds for itself where a value stands for a function: a constant, the getter of
// a field, the plucking of fields, the comparison with a value, the paging method of the HTTP term. Each is built
// as a FUNC term of internal variables (so its parameter never meets a client's variables), compiled with nothing
// visible, and placed at the given position in the query.

#include "base/containers/counted.hpp"
#include "datum/backtrace_id.hpp"
#include "datum/datum.hpp"
#include "query/func.hpp"
#include "query/minidriver.hpp"

namespace ql {

// The FUNC terms of the builders below.
built_term_t constant_func_term(term_builder_t *r, const datum_t &value);
built_term_t field_getter_func_term(term_builder_t *r, const datum_t &key);
built_term_t pluck_func_term(term_builder_t *r, const datum_t &fields);
built_term_t equality_func_term(term_builder_t *r, const datum_t &value);
// "link-next" is the only method.
built_term_t page_func_term(term_builder_t *r, const datum_t &method);

// A function of no parameters returning the value whatever it is called with.
counted_t<const func_t> make_constant_func(const datum_t &value, backtrace_id_t bt);
// A function returning its argument's field named by the key.
counted_t<const func_t> make_field_getter_func(const datum_t &key, backtrace_id_t bt);
// A function plucking the fields from its argument.
counted_t<const func_t> make_pluck_func(const datum_t &fields, backtrace_id_t bt);
// A function telling whether its argument equals the value.
counted_t<const func_t> make_equality_func(const datum_t &value, backtrace_id_t bt);
// The HTTP term's paging function of the method: none for null; a method that is not a string is a type error, one
// other than "link-next" a logic error.
counted_t<const func_t> make_page_func(const datum_t &method, backtrace_id_t bt);

}  // namespace ql
