#pragma once
// The walk over a client's term tree before it is compiled: it checks the shape of every term, turns bare JSON
// values into DATUM and MAKE_OBJ terms, replaces NOW by the time of the walk, refuses ASC and DESC outside ordering
// and writes inside stream operations, and appends to every term its back-trace id, registering each argument's
// position in the query's back-trace frames when it is given them. The tree is rewritten in place with the
// document's allocator.
//
// A MAKE_ARRAY of at least `literal_args_min_size` arguments that are all bare JSON scalars is left as it was sent:
// it becomes [2, arguments, first back-trace id, back-trace id], its elements taking the consecutive ids from the
// first on, which the frames keep as one run (without frames the first id is 0, and so is every element's). Their
// DATUM terms are read from the bare values (ql::raw_term_t), so that the array is neither wrapped element by
// element nor given a frame per element.
//
// An array held as a datum (held_literals.hpp) is given to its term by the datum's address: a DATUM [1, v] becomes
// [1, [], address, back-trace id] and a MAKE_ARRAY [2, args] becomes [2, [], address, first back-trace id,
// back-trace id]. Neither form can come from a client or a peer. In any other shape of those terms the array is put
// back into the document, as numbers, booleans, nulls and strings, and walked as sent.

#include <rapidjson/document.h>
#include <stddef.h>

#include "query/held_literals.hpp"
#include "query/qmo_backtrace.hpp"

namespace ql {

constexpr size_t literal_args_min_size = 256;

// Without frames every back-trace id written is 0 (the terms of global optional arguments).
void preprocess_term_tree(rapidjson::Value *term_tree, rapidjson::Document::AllocatorType *allocator);
void preprocess_term_tree(rapidjson::Value *term_tree, rapidjson::Document::AllocatorType *allocator,
                          backtrace_frames_t *bt_frames);
// With the arrays held for the query; either may be null.
void preprocess_term_tree(rapidjson::Value *term_tree, rapidjson::Document::AllocatorType *allocator,
                          backtrace_frames_t *bt_frames, const held_literals_t *held);

}  // namespace ql
