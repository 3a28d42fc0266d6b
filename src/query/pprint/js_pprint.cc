/*
 * Turns a stored term tree into a layout document that reads as a JavaScript query. A print enters
 * through walk, and visit_generic picks the form of each term: a literal, a call on r, a chain of
 * methods or a function, whose printers call back into it for nested terms. Three members steer
 * the recursion: the depth cuts off deep terms, in_expr_ tells that a literal may stand bare, and
 * r_prefix_ tells whether "r." is written. Scope objects change and restore them, so a visit
 * leaves them as it found them.
 */
#include "query/pprint/js_pprint.hpp"

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "datum/base64.hpp"
#include "datum/datum.hpp"
#include "datum/error.hpp"
#include "datum/stack_guard.hpp"
#include "query/pprint/generic_term_walker.hpp"
#include "query/pprint/pprint.hpp"
#include "query/pprint/printer_texts.hpp"
#include "query/pprint/term_texts.hpp"
#include "query/ql2.pb.h"

namespace pprint {

namespace {

using namespace texts;

// These are built from scratch rather than copied from constants such as `br` in another source
// file: the order of initialization across source files is unspecified, so a copy could be taken
// before its source is set.
const document_ptr_t comma = make_text(",");
const document_ptr_t period = make_text(".");
const document_ptr_t semicolon = make_text(";");
const document_ptr_t r_text = make_text("r");
const document_ptr_t row_text = make_text("row");
const document_ptr_t do_text = make_text("do");
const document_ptr_t expr_text = make_text("expr");
const document_ptr_t object_text = make_text("object");
const document_ptr_t js_text = make_text("js");
const document_ptr_t buffer_text = make_text("Buffer");
const document_ptr_t base64_text = make_text("'base64'");
const document_ptr_t func_text = make_text("func");
const document_ptr_t tion_text = make_text("tion");
const document_ptr_t return_text = make_text("return");
const document_ptr_t null_text = make_text("null");
// What stands for the value of a password key when passwords are hidden.
const document_ptr_t hidden_text = make_text("\"<hidden>\"");
const char *const password_key = "password";
// "," and a break of its own, the same as br.
const document_ptr_t comma_br = make_concat({make_text(","), make_cond(" ", "")});

// GET_FIELD gives getField, TO_JSON_STRING toJsonString.
std::string js_name(const std::string &schema_name) {
  // An underscore is consumed together with the character after it, which is raised to upper case;
  // other letters are lowered. An underscore at the very end has nothing to raise and is kept. The
  // case arithmetic is plain ASCII and ignores the locale.
  std::string result;
  for (size_t i = 0; i < schema_name.size(); ++i) {
    char c = schema_name[i];
    if (c == '_' && i + 1 < schema_name.size()) {
      ++i;
      c = schema_name[i];
      result += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    } else {
      result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return result;
}

// The suffix goes into the same text node, so no line break can part a key from its colon.
document_ptr_t quoted_text(const std::string &s, const char *suffix = "") {
  return make_text("\"" + s + "\"" + suffix);
}

// The documents with comma_br between each two.
document_ptr_t separated(const std::vector<document_ptr_t> &docs) {
  std::vector<document_ptr_t> items;
  append_separated(&items, docs, comma_br);
  return make_concat(std::move(items));
}

// The seven weekdays and the twelve months.
bool is_date_constant(Term::TermType type) {
  // Relies on the weekdays, and likewise the months, having consecutive values in the term enum.
  return (type >= Term::MONDAY && type <= Term::SUNDAY) || (type >= Term::JANUARY && type <= Term::DECEMBER);
}

// Terms printed as a function of their own (r.add(1, 2)) rather than as a method of their first argument.
bool should_dot(const ql::raw_term_t &t) {
  // True means a method of the first argument, false a function on r. print_dot_chain also loops
  // on this answer, so a type listed below ends a chain and becomes its receiver.
  if (is_date_constant(t.type())) {
    return false;
  }
  switch (t.type()) {
    case Term::DATUM:
    case Term::MAKE_ARRAY:
    case Term::MAKE_OBJ:
    case Term::VAR:
    case Term::JAVASCRIPT:
    case Term::ERROR:
    case Term::DB:
    case Term::EQ:
    case Term::NE:
    case Term::LT:
    case Term::LE:
    case Term::GT:
    case Term::GE:
    case Term::NOT:
    case Term::ADD:
    case Term::SUB:
    case Term::MUL:
    case Term::DIV:
    case Term::MOD:
    case Term::DB_CREATE:
    case Term::DB_DROP:
    case Term::DB_LIST:
    case Term::BRANCH:
    case Term::OR:
    case Term::AND:
    case Term::ASC:
    case Term::DESC:
    case Term::JSON:
    case Term::ISO8601:
    case Term::EPOCH_TIME:
    case Term::NOW:
    case Term::TIME:
    case Term::LITERAL:
    case Term::OBJECT:
    case Term::RANDOM:
    case Term::HTTP:
    case Term::ARGS:
    case Term::GEOJSON:
    case Term::POINT:
    case Term::LINE:
    case Term::POLYGON:
    case Term::CIRCLE:
    case Term::UUID:
    case Term::RANGE:
    case Term::MINVAL:
    case Term::MAXVAL:
      return false;
    // db.table(name) and value.do(function).
    case Term::TABLE:
    case Term::FUNCALL:
      // With one argument a table is r.table(name). A FUNCALL with any other count is printed by
      // print_do.
      return t.num_args() == 2;
    default:
      // A term type not named above, a newly added one included, counts as a method.
      return true;
  }
}

// Without arguments, the constants are printed without parentheses (r.monday).
bool should_use_parens(const ql::raw_term_t &t) {
  if (t.num_args() > 0) {
    return true;
  }
  if (is_date_constant(t.type())) {
    return false;
  }
  switch (t.type()) {
    case Term::IMPLICIT_VAR:
    case Term::MINVAL:
    case Term::MAXVAL:
      return false;
    default:
      return true;
  }
}

}  // namespace

// Only builds the document and never sees a width: where lines break is settled later, at the
// conditional breaks and nests left in it.
class js_pretty_printer_t final : public generic_term_walker_t<document_ptr_t> {
 public:
  explicit js_pretty_printer_t(bool hide_passwords)
      : depth_(0), r_prefix_(true), in_expr_(false), hide_passwords_(hide_passwords) {}

 protected:
  document_ptr_t visit_generic(const ql::raw_term_t &t) override {
    // Has to come first: it counts this level before the limit is tested, and it keeps the
    // caller's in_expr_, which the cases below still need after they have changed the member.
    scoped_visit_t visit(this);
    if (depth_ > max_depth) {
      // Returns before the term is looked at, so nothing below it is read and the recursion over
      // terms stays bounded.
      return ellipsis;
    }
    switch (t.type()) {
      case Term::DATUM: {
        document_ptr_t doc = print_datum(t.datum());
        // A bare literal can't begin a query, so at the outside 5 prints as r.expr(5), while as an
        // argument in r.add(5, 1) it stays 5.
        return visit.old_in_expr ? doc : r_expr(doc);
      }
      case Term::MAKE_ARRAY: {
        // Set before the elements are visited, so that only the outermost literal is wrapped: an
        // array of 1 and [2] gives r.expr([1, [2]]). Whether to wrap this one depends on the saved
        // value.
        in_expr_ = true;
        document_ptr_t doc = print_array(t);
        return visit.old_in_expr ? doc : r_expr(doc);
      }
      case Term::MAKE_OBJ:
        in_expr_ = true;
        // One object has two forms: {"a": 1} inside an expression and r.object("a", 1) outside.
        // The result is complete before `visit` restores in_expr_.
        return visit.old_in_expr ? print_object(t) : print_r_object(t);
      case Term::VAR: {
        r_sanity_check(t.num_args() == 1);
        ql::raw_term_t arg0 = t.arg(0);
        r_sanity_check(arg0.type() == Term::DATUM);
        return print_var(arg0.datum());
      }
      case Term::IMPLICIT_VAR:
        return prepend_r(row_text);
      case Term::FUNCALL:
        return t.num_args() == 2 ? print_dot_chain(t) : print_do(t);
      case Term::FUNC:
        return print_func(t);
      default:
        if (should_dot(t)) {
          return print_dot_chain(t);
        }
        return should_use_parens(t) ? print_call(t) : print_constant(t);
    }
  }

 private:
  // Root is level 1; deeper levels than this print as "...".
  static constexpr uint32_t max_depth = 15;

  // One level of the walk: the depth and in_expr come back on every way out.
  struct scoped_visit_t {
    explicit scoped_visit_t(js_pretty_printer_t *p) : printer(p), old_in_expr(p->in_expr_) { ++printer->depth_; }
    ~scoped_visit_t() {
      printer->in_expr_ = old_in_expr;
      --printer->depth_;
    }
    js_pretty_printer_t *printer;
    const bool old_in_expr;
  };

  // Sets in_expr or r_prefix for its lifetime.
  struct scoped_flag_t {
    // `old` is read in the initializer list, before the body overwrites the flag, so nested scopes
    // on one flag unwind correctly.
    scoped_flag_t(bool *f, bool value) : flag(f), old(*f) { *flag = value; }
    ~scoped_flag_t() { *flag = old; }
    bool *flag;
    const bool old;
  };

  // The nest opens at the full stop, so the links of a broken chain line up under it, one column
  // right of the "r".
  document_ptr_t prepend_r(const document_ptr_t &doc) const {
    if (!r_prefix_) {
      return doc;
    }
    return make_concat({r_text, make_nest(make_concat({period, doc}))});
  }

  static document_ptr_t parenthesize(const document_ptr_t &doc) {
    return make_concat({lparen, make_nest(doc), rparen});
  }

  document_ptr_t r_expr(const document_ptr_t &doc) const {
    return prepend_r(make_concat({expr_text, parenthesize(doc)}));
  }

  static document_ptr_t term_name(const ql::raw_term_t &t) {
    // The one name not derived from the schema: the method is js, not javascript.
    if (t.type() == Term::JAVASCRIPT) {
      return js_text;
    }
    return make_text(js_name(schema_term_name(t.type())));
  }

  // The key has to equal the whole name, case included.
  bool hides(const std::string &key) const { return hide_passwords_ && key == password_key; }

  // The value under a key: the term itself, or the placeholder for a hidden password.
  document_ptr_t visit_value(const std::string &key, const ql::raw_term_t &value) {
    // A hidden value is not visited at all, so neither its type nor its length shows in the
    // output.
    return hides(key) ? hidden_text : visit_generic(value);
  }

  // r.object("password", value) names its keys in the arguments before their values.
  static bool is_key_argument(const ql::raw_term_t &t, size_t i, std::string *key_out) {
    // Keys stand at even positions with a value after them. In r.object("a", "password", "b", 1)
    // the string "password" is at position 1, a value, so "b" after it is not hidden.
    if (t.type() != Term::OBJECT || i % 2 != 0 || i + 1 >= t.num_args()) return false;
    const ql::raw_term_t key = t.arg(i);
    if (key.type() != Term::DATUM || key.datum().get_type() != ql::datum_t::R_STR) return false;
    *key_out = key.datum().as_str().to_std();
    return true;
  }

  // `first` is 1 when the caller prints argument 0 itself, as the receiver of a method or the
  // function of a do.
  std::vector<document_ptr_t> visit_args(const ql::raw_term_t &t, size_t first) {
    std::vector<document_ptr_t> docs;
    std::string key;
    for (size_t i = first; i < t.num_args(); ++i) {
      // `key` is filled in only when the test succeeds, and only then is it read. Printing starts
      // at `first`, so the argument there has no key before it.
      const bool after_key = i > first && is_key_argument(t, i - 1, &key);
      docs.push_back(after_key ? visit_value(key, t.arg(i)) : visit_generic(t.arg(i)));
    }
    return docs;
  }

  // name(args, {options}).
  document_ptr_t print_call(const ql::raw_term_t &t) {
    std::vector<document_ptr_t> items;
    {
      // Arguments already stand inside a call on r, so literals among them print bare.
      scoped_flag_t in_expr(&in_expr_, true);
      append_separated(&items, visit_args(t, 0), comma_br);
      // Options become one object in last place. The comma depends on there being arguments:
      // without them the call reads r.random({"float": true}).
      if (t.num_optargs() > 0) {
        if (t.num_args() > 0) {
          items.push_back(comma_br);
        }
        items.push_back(optargs_object(t));
      }
    }
    return prepend_r(make_concat({term_name(t), parenthesize(make_concat(std::move(items)))}));
  }

  document_ptr_t print_constant(const ql::raw_term_t &t) {
    r_sanity_check(t.num_args() == 0);
    return prepend_r(term_name(t));
  }

  // r.do(arguments, function): the function comes last.
  document_ptr_t print_do(const ql::raw_term_t &t) {
    r_sanity_check(t.num_args() >= 1);
    r_sanity_check(t.num_optargs() == 0);
    const bool old_in_expr = in_expr_;
    std::vector<document_ptr_t> items;
    {
      scoped_flag_t in_expr(&in_expr_, true);
      // The stored term has the function as argument 0 and the values after it, so a function f
      // with values 1 and 2 prints as r.do(1, 2, f).
      append_separated(&items, visit_args(t, 1), comma_br);
    }
    if (t.num_args() > 1) {
      items.push_back(comma_br);
    }
    {
      // Unlike the values, the function is visited with the in_expr_ that the caller had.
      scoped_flag_t in_expr(&in_expr_, old_in_expr);
      items.push_back(visit_generic(t.arg(0)));
    }
    return prepend_r(make_concat({do_text, lparen, make_nest(make_concat(std::move(items))), rparen}));
  }

  // Expects in_expr_ to be set already, as visit_generic does; otherwise each literal element
  // would get an r.expr of its own.
  document_ptr_t print_array(const ql::raw_term_t &t) {
    r_sanity_check(t.num_optargs() == 0);
    return make_concat({lbracket, make_nest(separated(visit_args(t, 0))), rbracket});
  }

  // {"name": value, ...}, with the names converted as method names are when they are options of a call.
  document_ptr_t print_entries(const ql::raw_term_t &t, bool method_names) {
    std::vector<document_ptr_t> entries;
    t.each_optarg([&](const ql::raw_term_t &value, const std::string &name) {
      // Only the printed key is converted. The password test in visit_value sees the stored name.
      const document_ptr_t key = quoted_text(method_names ? js_name(name) : name, ":");
      // Each entry has its own nest, so a long value can move below its key while the other
      // entries stay on one line.
      entries.push_back(make_nest(make_concat({key, br, visit_value(name, value)})));
    });
    return make_concat({lbrace, make_nest(separated(entries)), rbrace});
  }

  document_ptr_t print_object(const ql::raw_term_t &t) { return print_entries(t, false); }
  document_ptr_t optargs_object(const ql::raw_term_t &t) { return print_entries(t, true); }

  // r.object("a", 1, "b", 2).
  document_ptr_t print_r_object(const ql::raw_term_t &t) {
    std::vector<document_ptr_t> items;
    t.each_optarg([&](const ql::raw_term_t &value, const std::string &name) {
      // An empty list marks the first pair, which takes no comma in front. An object without
      // fields gives r.object().
      if (!items.empty()) {
        items.push_back(comma_br);
      }
      items.push_back(quoted_text(name));
      items.push_back(comma_br);
      items.push_back(visit_value(name, value));
    });
    return prepend_r(make_concat({object_text, parenthesize(make_nest(make_concat(std::move(items))))}));
  }

  // Parameters and the variables that use them both get their names here, which keeps the two in
  // agreement.
  static document_ptr_t print_var(const ql::datum_t &d) { return make_text(var_name_of_number(d.as_num())); }

  // The parameters in parentheses.
  static document_ptr_t print_params(const std::vector<document_ptr_t> &params) {
    return make_concat({lparen, make_nest(separated(params)), rparen});
  }

  document_ptr_t print_func(const ql::raw_term_t &t) {
    r_sanity_check(t.type() == Term::FUNC);
    r_sanity_check(t.num_args() == 2);
    ql::raw_term_t p = t.arg(0);
    document_ptr_t params;
    // Parameters come in two stored forms, an array term holding number terms or one datum holding
    // an array of numbers, and both print alike.
    if (p.type() == Term::MAKE_ARRAY) {
      std::vector<document_ptr_t> names;
      for (size_t i = 0; i < p.num_args(); ++i) {
        ql::raw_term_t item = p.arg(i);
        r_sanity_check(item.type() == Term::DATUM);
        ql::datum_t d = item.datum();
        r_sanity_check(d.get_type() == ql::datum_t::type_t::R_NUM);
        names.push_back(print_var(d));
      }
      params = print_params(names);
    } else if (p.type() == Term::DATUM && p.datum().get_type() == ql::datum_t::R_ARRAY) {
      ql::datum_t list = p.datum();
      std::vector<document_ptr_t> names;
      for (size_t i = 0; i < list.arr_size(); ++i) {
        names.push_back(print_var(list.get(i)));
      }
      params = print_params(names);
    } else {
      params = visit_generic(p);
    }
    document_ptr_t body;
    {
      // The body is a query of its own whatever surrounds the function, so a body of 1 prints as
      // return r.expr(1);.
      scoped_flag_t in_expr(&in_expr_, false);
      body = visit_generic(t.arg(1));
    }
    document_ptr_t return_part = make_concat({return_text, space, make_nest(body), semicolon});
    // The word is split to set the indentation. The inner nest opens after "func", which puts the
    // return line four columns in, while the outer nest opens at the "f" and brings the closing
    // brace back below it.
    return make_nest(make_concat(
        {func_text, make_nest(make_concat({tion_text, space, params, space, lbrace, cr, return_part})), cr, rbrace}));
  }

  // A stack of terms each of whose first argument is the next one down, printed as methods on the bottom one. The
  // links are taken in a loop, from the top, and their pieces collected right to left.
  document_ptr_t print_dot_chain(const ql::raw_term_t &t) {
    // For LIMIT(FILTER(TABLE("t"), f), 1) the loop takes limit first and pushes ")", 1, "(",
    // limit, dot, then the same for filter, and stops at the one-argument table. Reversed, the
    // pieces read .filter(f).limit(1), and the receiver goes in front. Within a link, too,
    // whatever is read last has to be pushed first.
    std::vector<document_ptr_t> pieces;
    std::optional<ql::raw_term_t> current = t;
    // Whether the piece pushed last is a dot; after the reversal that piece is the front one.
    bool ends_with_dot = false;
    // The links share one level of depth, so a long chain is not cut off; their arguments and the
    // receiver are one level deeper.
    while (current.has_value() && should_dot(*current)) {
      const ql::raw_term_t var = *current;
      // Cleared up front, so a branch that finds no receiver ends the loop just by leaving it
      // empty. `var` keeps the link alive meanwhile.
      current.reset();
      switch (var.type()) {
        case Term::BRACKET: {
          r_sanity_check(var.num_args() == 2);
          pieces.push_back(rparen);
          {
            scoped_flag_t in_expr(&in_expr_, true);
            if (var.num_optargs() > 0) {
              // Pushed as options, break, comma, which the reversal turns into a comma, a break
              // and the options behind the index.
              pieces.push_back(optargs_object(var));
              pieces.push_back(br);
              pieces.push_back(comma);
            }
            pieces.push_back(visit_generic(var.arg(1)));
          }
          pieces.push_back(lparen);
          ends_with_dot = false;
          current = var.arg(0);
          break;
        }
        case Term::FUNCALL: {
          r_sanity_check(var.num_args() == 2);
          r_sanity_check(var.num_optargs() == 0);
          pieces.push_back(rparen);
          {
            scoped_flag_t in_expr(&in_expr_, true);
            // The function is argument 0 and the receiver argument 1, the other way round from the
            // other links.
            pieces.push_back(make_nest(visit_generic(var.arg(0))));
          }
          pieces.push_back(lparen);
          pieces.push_back(do_text);
          pieces.push_back(dot);
          ends_with_dot = true;
          current = var.arg(1);
          break;
        }
        case Term::IMPLICIT_VAR:
          // The row has no argument to go on with, so it is the bottom of its chain.
          pieces.push_back(row_text);
          ends_with_dot = false;
          break;
        default: {
          pieces.push_back(rparen);
          const size_t n = var.num_args();
          {
            scoped_flag_t in_expr(&in_expr_, true);
            if (var.num_optargs() > 0) {
              pieces.push_back(optargs_object(var));
            }
            if (n >= 2) {
              document_ptr_t args = make_nest(separated(visit_args(var, 1)));
              if (var.num_optargs() > 0) {
                // comma_br is a single document, so the reversal leaves its inside alone and the
                // comma still comes before the break.
                pieces.push_back(comma_br);
              }
              pieces.push_back(args);
            }
          }
          pieces.push_back(lparen);
          pieces.push_back(term_name(var));
          if (n == 0) {
            ends_with_dot = false;
          } else {
            pieces.push_back(dot);
            ends_with_dot = true;
            current = var.arg(0);
          }
          break;
        }
      }
    }
    std::reverse(pieces.begin(), pieces.end());
    if (!current.has_value()) {
      // The chain ended in a term without a receiver, such as the row: a bracket on it gives
      // r.row("a").
      return prepend_r(make_concat(std::move(pieces)));
    }
    if (current->type() == Term::DATUM || current->type() == Term::VAR) {
      // The dot right after a plain value or a variable never breaks.
      if (ends_with_dot) {
        // The list can't be empty here: callers come only with a term that should_dot accepts, so
        // at least one link was taken.
        pieces.front() = period;
      }
      // No prefix is added: a variable takes none, and a literal outside an expression brings its
      // own, as in r.expr("abc").match("b").
      return make_nest(make_concat({visit_generic(*current), make_concat(std::move(pieces))}));
    }
    // The receiver is printed without its own "r.", which goes in front of the whole chain.
    document_ptr_t receiver;
    {
      scoped_flag_t no_prefix(&r_prefix_, false);
      receiver = visit_generic(*current);
    }
    // The flag is back to the caller's value by now. For r.table("t").count() the receiver gave
    // table("t"), and the single "r." is added here.
    return prepend_r(make_concat({receiver, make_concat(std::move(pieces))}));
  }

  // Values inside a datum are printed without the depth limit, off the coroutine stack when they nest deeply.
  document_ptr_t print_datum(const ql::datum_t &d) const {
    // Nested values come back through print_datum, so the stack is checked again at each level.
    return ql::call_with_enough_stack([&]() -> document_ptr_t {
      switch (d.get_type()) {
        case ql::datum_t::MINVAL:
          return prepend_r(minval);
        case ql::datum_t::MAXVAL:
          return prepend_r(maxval);
        case ql::datum_t::R_NULL:
          return null_text;
        case ql::datum_t::R_BOOL:
          return d.as_bool() ? true_text : false_text;
        case ql::datum_t::R_NUM: {
          double num = d.as_num();
          // 4 goes through integer_text, while 1.5 takes the other branch and prints as 1.500000.
          return make_text(num == trunc(num) ? integer_text(num) : strprintf("%f", num));
        }
        case ql::datum_t::R_STR:
          return make_text(strprintf("\"%s\"", d.as_str().to_std().c_str()));
        case ql::datum_t::R_BINARY:
          return make_concat(
              {buffer_text, lparen,
               make_nest(make_concat({make_text(encode_base64(d.as_binary().to_std())), comma_br, base64_text})),
               rparen});
        case ql::datum_t::R_ARRAY: {
          std::vector<document_ptr_t> elements;
          for (size_t i = 0; i < d.arr_size(); ++i) {
            elements.push_back(print_datum(d.get(i)));
          }
          return make_concat({lbracket, make_nest(separated(elements)), rbracket});
        }
        case ql::datum_t::R_OBJECT: {
          std::vector<document_ptr_t> items{lbrace};
          for (size_t i = 0; i < d.obj_size(); ++i) {
            if (i > 0) {
              items.push_back(comma_br);
            }
            ql::datum_t::pair_t pair = d.get_pair(i);
            const std::string key = pair.first.to_std();
            // Keys print as stored, without name conversion. The password test applies at every
            // level of the datum, and a hidden value is not walked.
            items.push_back(make_nest(
                make_concat({quoted_text(key, ":"), br, hides(key) ? hidden_text : print_datum(pair.second)})));
          }
          items.push_back(rbrace);
          return make_nest(make_concat(std::move(items)));
        }
        default:
          unreachable();
      }
    });
  }

  // Levels of visit_generic now open: 0 between prints, 1 while the root is printed.
  uint32_t depth_;
  // False only while the receiver of a chain is being printed.
  bool r_prefix_;
  // True where a literal needs no r.expr around it, as in call arguments and array elements.
  bool in_expr_;
  const bool hide_passwords_;
};

document_ptr_t pretty_print_as_js(const ql::raw_term_t &t) {
  js_pretty_printer_t printer(false);
  return printer.walk(t);
}

document_ptr_t pretty_print_as_js_hiding_passwords(const ql::raw_term_t &t) {
  // The choice is fixed for the whole print, since the printer holds it as a const member.
  js_pretty_printer_t printer(true);
  return printer.walk(t);
}

}  // namespace pprint
