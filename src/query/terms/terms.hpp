#pragma once
// The construction functions of the term classes, one per term type (or family of term types), which the term
// registry calls by the raw term's type. Each constructs its class in the compile scope, which checks the term and
// compiles its arguments.

#include "base/containers/counted.hpp"
#include "datum/datum.hpp"
#include "query/compile_scope.hpp"
#include "query/raw_term.hpp"
#include "query/term.hpp"

namespace ql {

// Literals and constructors.
counted_t<const term_t> make_datum_term(compile_scope_t *scope, const raw_term_t &term);
// A DATUM term of the datum read from it.
counted_t<const term_t> make_datum_term(const raw_term_t &term, datum_t datum);
counted_t<const term_t> make_make_array_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_make_obj_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_binary_term(compile_scope_t *scope, const raw_term_t &term);
// A weekday or month constant: its number and printable name.
counted_t<const term_t> make_constant_term(compile_scope_t *scope, const raw_term_t &term, double constant,
                                           const char *name);

// Variables.
counted_t<const term_t> make_var_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_implicit_var_term(compile_scope_t *scope, const raw_term_t &term);

// Control.
counted_t<const term_t> make_funcall_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_branch_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_and_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_or_term(compile_scope_t *scope, const raw_term_t &term);

// Comparison: EQ, NE, LT, LE, GT and GE by the term's type; NOT.
counted_t<const term_t> make_predicate_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_not_term(compile_scope_t *scope, const raw_term_t &term);

// Arithmetic: ADD, SUB, MUL and DIV by the term's type; MOD and the rounding terms.
counted_t<const term_t> make_arith_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_mod_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_floor_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_ceil_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_round_term(compile_scope_t *scope, const raw_term_t &term);

// Errors and defaults.
counted_t<const term_t> make_error_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_default_term(compile_scope_t *scope, const raw_term_t &term);

// Objects taken apart and built from pairs; JSON text.
counted_t<const term_t> make_keys_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_values_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_object_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_javascript_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_http_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_json_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_to_json_string_term(compile_scope_t *scope, const raw_term_t &term);

// Random values.
counted_t<const term_t> make_uuid_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_random_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_sample_term(compile_scope_t *scope, const raw_term_t &term);

// Arrays spliced into argument lists.
counted_t<const term_t> make_args_term(compile_scope_t *scope, const raw_term_t &term);

// Strings: regular-expression matches, splitting, and the case of ASCII letters.
counted_t<const term_t> make_match_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_split_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_upcase_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_downcase_term(compile_scope_t *scope, const raw_term_t &term);

// Types: conversion, names, and grouped data made an array.
counted_t<const term_t> make_coerce_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_typeof_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_ungroup_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_info_term(compile_scope_t *scope, const raw_term_t &term);

// Reading arrays and sequences: an element, a range, whether there are elements, where they are.
counted_t<const term_t> make_nth_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_slice_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_limit_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_is_empty_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_contains_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_offsets_of_term(compile_scope_t *scope, const raw_term_t &term);

// Changed copies of arrays: an element added at an end, set operations, changes at a position.
counted_t<const term_t> make_append_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_prepend_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_set_insert_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_set_union_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_set_intersection_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_set_difference_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_insert_at_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_splice_at_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_delete_at_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_change_at_term(compile_scope_t *scope, const raw_term_t &term);

// Databases and tables.
counted_t<const term_t> make_db_term(compile_scope_t *scope, const raw_term_t &term);

}  // namespace ql
