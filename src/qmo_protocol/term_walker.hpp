#pragma once
// The walk over a client's term tree before it is compiled: it checks the shape of every term, turns bare JSON
// values into DATUM and MAKE_OBJ terms, replaces NOW by the time of the walk, refuses ASC and DESC outside ordering
// and writes inside stream operations, and appends to every term its back-trace id, registering each argument's
// position in the query's back-trace frames when it is given them. The tree is rewritten in place with the
// document's allocator.

#include <rapidjson/document.h>

#include "qmo_protocol/qmo_backtrace.hpp"

namespace ql {

// Without frames every back-trace id written is 0 (the terms of global optional arguments).
void preprocess_term_tree(rapidjson::Value *term_tree, rapidjson::Document::AllocatorType *allocator);
void preprocess_term_tree(rapidjson::Value *term_tree, rapidjson::Document::AllocatorType *allocator,
                          backtrace_frames_t *bt_frames);

}  // namespace ql
