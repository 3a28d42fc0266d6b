#pragma once
// One node of a term tree that the server builds itself: the term type, the arguments and optional arguments (each
// a raw argument, in practice another node), the value of a DATUM node, and the back-trace id reported for errors
// of the node. Nodes are shared and counted; a finished tree is read through ql::raw_term_t like a client's.

#include <rapidjson/document.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "base/containers/counted.hpp"
#include "datum/backtrace_id.hpp"
#include "datum/datum.hpp"
#include "query/deep_countable.hpp"
#include "query/protocol_enums.hpp"

namespace ql {

class generated_term_t;

// What a term is made from: a value inside a stored document, or a node built by the server.
typedef std::variant<const rapidjson::Value *, counted_t<generated_term_t>> raw_arg_t;

class generated_term_t : public deep_countable_t<generated_term_t> {
 public:
  generated_term_t(Term_TermType type_, backtrace_id_t bt_) : type(type_), bt(bt_) {}

  const Term_TermType type;
  std::vector<raw_arg_t> args;
  // In name order.
  std::map<std::string, raw_arg_t> optargs;
  // Set in a DATUM node only.
  datum_t datum;
  const backtrace_id_t bt;
};

}  // namespace ql
