/*
 * Turns a term tree into an s-expression document by recursion through visit_generic, which counts
 * levels and picks the form: values, variables, conditionals, functions and indexing chains have
 * their own printers, and everything else becomes a plain list. Subterms go back through
 * visit_generic, so the depth limit holds for them too, while chains and else branches are
 * unrolled in loops so that long ones do not use it up. Breaks sit inside nests, which align the
 * continued lines.
 */
#include "query/pprint/sexp_pprint.hpp"

#include <math.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "datum/datum.hpp"
#include "datum/error.hpp"
#include "datum/pseudo_binary.hpp"
#include "datum/stack_guard.hpp"
#include "query/pprint/generic_term_walker.hpp"
#include "query/pprint/pprint.hpp"
#include "query/pprint/printer_texts.hpp"
#include "query/pprint/term_texts.hpp"
#include "query/ql2.pb.h"

namespace pprint {

namespace {

using namespace texts;

const document_ptr_t colon = make_text(":");
const document_ptr_t dotdot = make_text("..");
const document_ptr_t cond_text = make_text("cond");
const document_ptr_t fn_text = make_text("fn");
const document_ptr_t get_text = make_text("get");
const document_ptr_t table_text = make_text("table");
const document_ptr_t nil_text = make_text("nil");

// GET_FIELD gives get-field, after the prefix. (Appending to the prefix, rather than adding a literal before the
// name, keeps g++ 12's optimizer from warning about overlapping copies in its own string code.)
std::string lisp_name(const std::string &name, std::string result = {}) {
  for (char c : name) {
    result += c == '_' ? '-' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return result;
}

// A type number that the schema does not define gives an empty name, so its list prints with
// nothing between the parenthesis and the arguments.
document_ptr_t sexp_term_name(const ql::raw_term_t &t) { return make_text(lisp_name(schema_term_name(t.type()))); }

// The kinds of term that an indexing chain is made of.
bool is_chain_term(const ql::raw_term_t &t) {
  switch (t.type()) {
    case Term::TABLE:
    case Term::GET:
    case Term::GET_FIELD:
    case Term::BRACKET:
      return true;
    default:
      return false;
  }
}

// Takes the variable's number itself, not a term, so printing a name costs no level.
document_ptr_t print_var(const ql::datum_t &d) {
  r_sanity_check(d.get_type() == ql::datum_t::type_t::R_NUM);
  return make_text(var_name_of_number(d.as_num()));
}

// The compact JSON of the BINARY pseudo-type.
std::string binary_json(const datum_string_t &bytes) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  pseudo::write_binary_json(bytes, &writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Values are printed without the depth limit, off the coroutine stack when they nest deeply.
document_ptr_t print_datum(const ql::datum_t &d) {
  return ql::call_with_enough_stack([&]() -> document_ptr_t {
    switch (d.get_type()) {
      case ql::datum_t::MINVAL:
        return minval;
      case ql::datum_t::MAXVAL:
        return maxval;
      case ql::datum_t::R_NULL:
        return nil_text;
      case ql::datum_t::R_BOOL:
        return d.as_bool() ? true_text : false_text;
      case ql::datum_t::R_NUM: {
        double num = d.as_num();
        // A number at most a hair above a whole one in magnitude prints without decimals, others
        // with six: 3 gives "3", 2.5 gives "2.500000". nearbyint removes the remainder, as
        // integer_text takes integral numbers only.
        return make_text(fabs(num - trunc(num)) < 0.0000000001 ? integer_text(nearbyint(num)) : strprintf("%f", num));
      }
      case ql::datum_t::R_STR:
        return make_text(strprintf("\"%s\"", d.as_str().to_std().c_str()));
      case ql::datum_t::R_BINARY:
        return make_text(binary_json(d.as_binary()));
      case ql::datum_t::R_ARRAY: {
        std::vector<document_ptr_t> elements;
        for (size_t i = 0; i < d.arr_size(); ++i) {
          elements.push_back(print_datum(d.get(i)));
        }
        std::vector<document_ptr_t> items{lbracket};
        append_separated(&items, elements, br);
        items.push_back(rbracket);
        // The nest starts before the bracket, so elements on further lines align with the bracket
        // itself.
        return make_nest(make_concat(std::move(items)));
      }
      case ql::datum_t::R_OBJECT: {
        std::vector<document_ptr_t> items{lbrace};
        for (size_t i = 0; i < d.obj_size(); ++i) {
          if (i > 0) {
            items.push_back(br);
          }
          ql::datum_t::pair_t pair = d.get_pair(i);
          items.push_back(colon);
          items.push_back(make_text(pair.first.to_std()));
          // A plain space, not a break: lines split between pairs only, and a key stays with the
          // start of its value, as in {:a 1 :b 2}. Keys keep their spelling, unlike option names.
          items.push_back(space);
          items.push_back(print_datum(pair.second));
        }
        items.push_back(rbrace);
        return make_nest(make_concat(std::move(items)));
      }
      default:
        unreachable();
    }
  });
}

}  // namespace

// Holds only the current depth between calls. Each printer method reads the arguments it needs and
// sends subterms through visit_generic, one level deeper than the term being printed.
class sexp_pretty_printer_t final : public generic_term_walker_t<document_ptr_t> {
 public:
  sexp_pretty_printer_t() : depth_(0) {}

 protected:
  document_ptr_t visit_generic(const ql::raw_term_t &t) override {
    // Counted before the test, so the root is at depth 1, and a term at depth 21 is replaced
    // whole, even a plain value. The destructor restores the count on the early return and when a
    // sanity check throws.
    scoped_level_t level(&depth_);
    if (depth_ > max_depth) {
      return ellipsis;
    }
    switch (t.type()) {
      case Term::DATUM:
        return print_datum(t.datum());
      case Term::VAR: {
        r_sanity_check(t.num_args() == 1);
        // The argument is read directly rather than visited, so a variable at the deepest printed
        // level still shows its name instead of "...".
        ql::raw_term_t arg0 = t.arg(0);
        r_sanity_check(arg0.type() == Term::DATUM);
        return print_var(arg0.datum());
      }
      case Term::BRANCH:
        return print_cond(t);
      case Term::FUNC:
        return print_func(t);
      case Term::BRACKET:
        return print_bracket(t);
      default:
        return print_list(t);
    }
  }

 private:
  // Root is level 1; deeper levels than this print as "...".
  static constexpr uint32_t max_depth = 20;

  // One level of the walk, left on every way out.
  struct scoped_level_t {
    explicit scoped_level_t(uint32_t *d) : depth(d) { ++*depth; }
    ~scoped_level_t() { --*depth; }
    uint32_t *depth;
  };

  // (name args :option value ...).
  document_ptr_t print_list(const ql::raw_term_t &t) {
    std::vector<document_ptr_t> outer{lparen, sexp_term_name(t)};
    // A term without arguments and options prints as its name alone in parentheses, with no space
    // after it.
    if (t.num_args() > 0 || t.num_optargs() > 0) {
      std::vector<document_ptr_t> args;
      for (size_t i = 0; i < t.num_args(); ++i) {
        args.push_back(visit_generic(t.arg(i)));
      }
      std::vector<document_ptr_t> items;
      append_separated(&items, args, br);
      t.each_optarg([&](const ql::raw_term_t &value, const std::string &name) {
        // The first option needs a break before it only when positional arguments came first.
        if (!items.empty()) {
          items.push_back(br);
        }
        items.push_back(make_text(lisp_name(name, ":")));
        items.push_back(br);
        items.push_back(visit_generic(value));
      });
      outer.push_back(space);
      // This nest opens after the name and the space, so arguments on further lines align under
      // the first one.
      outer.push_back(make_nest(make_concat(std::move(items))));
    }
    outer.push_back(rparen);
    return make_nest(make_concat(std::move(outer)));
  }

  // (test value) in parentheses.
  document_ptr_t clause(const document_ptr_t &test, const document_ptr_t &value) {
    // When the clause does not fit on the line, the value goes below the test, in the column after
    // the parenthesis.
    return make_concat({lparen, make_nest(make_concat({test, br, value})), rparen});
  }

  // (cond (a 1) (b 2) (true 3)): the branches in else position are taken apart in a loop and cost no level.
  document_ptr_t print_cond(const ql::raw_term_t &t) {
    r_sanity_check(t.num_args() == 3);
    std::vector<document_ptr_t> clauses;
    ql::raw_term_t branch = t;
    while (branch.type() == Term::BRANCH) {
      // A nested branch is read here rather than visited: it needs its three arguments as well.
      r_sanity_check(branch.num_args() >= 3);
      clauses.push_back(clause(visit_generic(branch.arg(0)), visit_generic(branch.arg(1))));
      clauses.push_back(br);
      // Only the else position is followed; a BRANCH used as a test or a value is visited and
      // becomes a cond of its own, one level deeper.
      branch = branch.arg(2);
    }
    // What is left is the first else that is not a BRANCH. Every clause before it has pushed its
    // break, so this one needs none.
    clauses.push_back(clause(true_text, visit_generic(branch)));
    return make_concat({lparen, cond_text, space, make_nest(make_concat(std::move(clauses))), rparen});
  }

  document_ptr_t print_func(const ql::raw_term_t &t) {
    r_sanity_check(t.type() == Term::FUNC);
    r_sanity_check(t.num_args() >= 2);
    ql::raw_term_t p = t.arg(0);
    std::vector<document_ptr_t> items;
    // The parameter list may be an array term of number values or one literal array; both print
    // alike, so [1, 2] gives (var1 var2) either way.
    if (p.type() == Term::MAKE_ARRAY || (p.type() == Term::DATUM && p.datum().get_type() == ql::datum_t::R_ARRAY)) {
      std::vector<document_ptr_t> names;
      if (p.type() == Term::MAKE_ARRAY) {
        for (size_t i = 0; i < p.num_args(); ++i) {
          ql::raw_term_t item = p.arg(i);
          r_sanity_check(item.type() == Term::DATUM);
          names.push_back(print_var(item.datum()));
        }
      } else {
        ql::datum_t list = p.datum();
        for (size_t i = 0; i < list.arr_size(); ++i) {
          names.push_back(print_var(list.get(i)));
        }
      }
      std::vector<document_ptr_t> separated;
      append_separated(&separated, names, br);
      items.push_back(make_concat({lparen, make_nest(make_concat(std::move(separated))), rparen}));
    } else {
      items.push_back(visit_generic(p));
    }
    // Everything after the parameters is the body; the check for two arguments above ensures there
    // is at least one part.
    for (size_t i = 1; i < t.num_args(); ++i) {
      items.push_back(br);
      items.push_back(visit_generic(t.arg(i)));
    }
    return make_concat({lparen, fn_text, space, make_nest(make_concat(std::move(items))), rparen});
  }

  // A step of an indexing chain: (table name), (get key) or the bare index.
  document_ptr_t chain_step(const ql::raw_term_t &term) {
    switch (term.type()) {
      case Term::TABLE:
        return make_concat({lparen, table_text, space, visit_generic(term.arg(1)), rparen});
      case Term::GET:
      case Term::GET_FIELD:
        return make_concat({lparen, get_text, space, visit_generic(term.arg(1)), rparen});
      default:
        return visit_generic(term.arg(1));
    }
  }

  // Successive indexing as one list: (.. (db "d") (table "t") (get 1) "a"). The chain is walked in a loop.
  document_ptr_t print_bracket(const ql::raw_term_t &t) {
    r_sanity_check(t.num_args() == 2);
    std::vector<document_ptr_t> elements;
    ql::raw_term_t arg0 = t.arg(0);
    if (!is_chain_term(arg0)) {
      elements = {visit_generic(arg0), br, visit_generic(t.arg(1))};
    } else {
      // Outermost first.
      std::vector<ql::raw_term_t> chain;
      while (is_chain_term(arg0)) {
        r_sanity_check(arg0.num_args() == 2);
        chain.push_back(arg0);
        arg0 = arg0.arg(0);
      }
      elements.push_back(visit_generic(arg0));
      // Reversed to read from the source outwards: for the example above the chain holds GET, then
      // TABLE, and arg0 has ended at the db term, which is printed first.
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        elements.push_back(br);
        elements.push_back(chain_step(*it));
      }
      elements.push_back(br);
      elements.push_back(visit_generic(t.arg(1)));
    }
    return make_concat({lparen, dotdot, space, make_nest(make_concat(std::move(elements))), rparen});
  }

  uint32_t depth_;
};

document_ptr_t pretty_print_as_sexp(const ql::raw_term_t &t) {
  // A new printer for each call, so the depth starts at zero.
  sexp_pretty_printer_t printer;
  return printer.walk(t);
}

}  // namespace pprint
