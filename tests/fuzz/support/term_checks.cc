// Compiling, evaluating and writing back the terms that the query fuzz targets read.

#include "support/term_checks.hpp"

#include <memory>
#include <vector>

#include "datum/error.hpp"
#include "query/compile_scope.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/ql2.pb.h"
#include "query/term.hpp"
#include "query/term_registry.hpp"
#include "query/term_wire.hpp"
#include "query/val.hpp"
#include "support/fuzz_support.hpp"

namespace fuzz {
namespace {

// Whether the tree builds only values; walked without recursion, as a tree may nest deeply.
bool only_values(const ql::raw_term_t &root) {
  std::vector<ql::raw_term_t> pending{root};
  // The order of the walk does not matter, since one node of another type settles the answer. An
  // array of two DATUM terms pushes both, pops both and ends with an empty stack, so the answer is
  // true.
  while (!pending.empty()) {
    // A copy, because pop_back destroys the element and the pushes below may move the vector's
    // storage.
    const ql::raw_term_t term = pending.back();
    pending.pop_back();
    switch (term.type()) {
      case Term::DATUM:
        // A DATUM is a leaf here: this goes on to the next pending term, while the break below
        // leaves only the switch, so that the children get pushed.
        continue;
      case Term::MAKE_ARRAY:
      case Term::MAKE_OBJ:
        break;
      default:
        return false;
    }
    for (size_t i = 0; i < term.num_args(); ++i) pending.push_back(term.arg(i));
    term.each_optarg([&](const ql::raw_term_t &optarg, const std::string &) { pending.push_back(optarg); });
  }
  return true;
}

}  // namespace

bool compile_and_evaluate(const ql::raw_term_t &term) {
  // Declared outside the try block because the evaluation below still needs it after the compile
  // scope has ended.
  counted_t<const ql::term_t> compiled;
  try {
    ql::compile_scope_t scope;
    compiled = ql::compile_term_tree(&scope, term);
  } catch (const ql::exc_t &) {
    return false;
  } catch (const ql::datum_exc_t &) {
    return false;
  }
  if (!only_values(term)) {
    return true;
  }
  ql::env_t env(nullptr, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
  try {
    ql::eval_scope_t scope(&env, ql::var_scope_t());
    (void)compiled->eval(&scope)->as_datum().get_type();
  } catch (const ql::exc_t &) {
  } catch (const ql::datum_exc_t &) {
  }
  // Reached after a query error in evaluation too, as the result speaks only of compiling.
  return true;
}

std::string check_term_wire_round_trip(const ql::raw_term_t &term) {
  write_message_t first;
  ql::write_term_wire(&first, term);
  const std::string bytes = written(first);
  buffer_read_stream_t s(bytes.data(), bytes.size());
  std::unique_ptr<ql::wire_term_storage_t> back;
  if (guarded_read([&] { return ql::read_term_wire(&s, &back); }) != archive_result_t::SUCCESS) {
    fail("a written term does not read back", bytes);
  }
  // Without this check, a reader that stopped early, say after 10 of 12 bytes, could still report
  // success.
  if (static_cast<size_t>(s.tell()) != bytes.size()) {
    fail("reading a written term back leaves bytes behind", bytes);
  }
  write_message_t second;
  ql::write_term_wire(&second, back->root_term());
  if (written(second) != bytes) {
    fail("a term read back writes differently", bytes);
  }
  return bytes;
}

}  // namespace fuzz
