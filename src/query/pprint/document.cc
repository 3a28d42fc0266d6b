/*
 * Implements the nodes of layout documents and the list shapes the query printers build from them.
 * Visiting hands a node to the visitor under its own class, widths add up what a node takes on one
 * line, and the debug forms recurse through the children. The make functions put new nodes into
 * counted handles, and the list helpers build on them, each calling the simpler one. A helper's
 * nest decides the column where its broken lines begin.
 */
#include "query/pprint/document.hpp"

namespace pprint {

std::string debug_quoted(const std::string &s) { return "\"" + s + "\""; }

// The body is the same in each class, yet it can't move to a base class: the type of *this is what
// picks the visitor overload.
void text_t::visit(document_visitor_t *visitor) const { visitor->visit(*this); }
std::string text_t::str() const { return "Text(" + debug_quoted(text_) + ")"; }

void cond_t::visit(document_visitor_t *visitor) const { visitor->visit(*this); }
std::string cond_t::str() const {
  return "Cond(" + debug_quoted(small_) + "," + debug_quoted(cont_) + "," + debug_quoted(tail_) + ")";
}

// Walks the subtree again on each call. A conditional break counts as its flat text, so texts of 3
// and 4 characters around `br` give 3 + 1 + 4 = 8.
size_t concat_t::width() const {
  size_t total = 0;
  for (const document_ptr_t &child : children_) {
    total += child->width();
  }
  return total;
}

void concat_t::visit(document_visitor_t *visitor) const { visitor->visit(*this); }

std::string concat_t::str() const {
  std::string result;
  for (const document_ptr_t &child : children_) {
    result += child->str();
  }
  return result;
}

void group_t::visit(document_visitor_t *visitor) const { visitor->visit(*this); }
std::string group_t::str() const { return "Group(" + child()->str() + ")"; }

void nest_t::visit(document_visitor_t *visitor) const { visitor->visit(*this); }
std::string nest_t::str() const { return "Nest(" + child()->str() + ")"; }

void linebreak_t::visit(document_visitor_t *visitor) const { visitor->visit(*this); }

document_ptr_t make_text(std::string text) { return document_ptr_t(new text_t(std::move(text))); }
document_ptr_t make_text(const char *text) { return document_ptr_t(new text_t(text)); }

document_ptr_t make_cond(std::string small, std::string cont, std::string tail) {
  return document_ptr_t(new cond_t(std::move(small), std::move(cont), std::move(tail)));
}

document_ptr_t make_concat(std::initializer_list<document_ptr_t> children) {
  // Elements of an initializer list are const, so the handles are copied here; the vector overload
  // takes its list over instead.
  return document_ptr_t(new concat_t(std::vector<document_ptr_t>(children)));
}

document_ptr_t make_concat(std::vector<document_ptr_t> &&children) {
  return document_ptr_t(new concat_t(std::move(children)));
}

document_ptr_t make_group(document_ptr_t child) { return document_ptr_t(new group_t(std::move(child))); }
document_ptr_t make_nest(document_ptr_t child) { return document_ptr_t(new nest_t(std::move(child))); }

const document_ptr_t empty = make_text("");
const document_ptr_t br = make_cond(" ", "");
const document_ptr_t dot = make_cond(".", ".");
const document_ptr_t cr(new linebreak_t());

void append_separated(std::vector<document_ptr_t> *out, const std::vector<document_ptr_t> &docs,
                      const document_ptr_t &separator) {
  for (size_t i = 0; i < docs.size(); ++i) {
    if (i > 0) {
      out->push_back(separator);
    }
    out->push_back(docs[i]);
  }
}

document_ptr_t comma_separated(const std::vector<document_ptr_t> &docs) {
  if (docs.empty()) {
    return empty;
  }
  std::vector<document_ptr_t> items;
  // n documents plus n - 1 pairs of "," and `br` make 3n - 2 items, 7 for three documents. The
  // early return matters here: for an empty list the subtraction would wrap to a huge size.
  items.reserve(docs.size() * 3 - 2);
  for (size_t i = 0; i < docs.size(); ++i) {
    if (i > 0) {
      items.push_back(make_text(","));
      items.push_back(br);
    }
    items.push_back(docs[i]);
  }
  return make_nest(make_concat(std::move(items)));
}

document_ptr_t arglist(const std::vector<document_ptr_t> &docs) {
  static const document_ptr_t lparen = make_text("(");
  static const document_ptr_t rparen = make_text(")");
  // The parentheses stay outside the nest, so broken arguments line up just after "(".
  return make_concat({lparen, comma_separated(docs), rparen});
}

document_ptr_t funcall(const std::string &name, const std::vector<document_ptr_t> &docs) {
  return make_concat({make_text(name), arglist(docs)});
}

document_ptr_t dotted_list(const std::vector<document_ptr_t> &docs) {
  static const document_ptr_t period = make_text(".");
  if (docs.empty()) {
    return empty;
  }
  if (docs.size() == 1) {
    return make_nest(docs[0]);
  }
  // For a, b, c this gives a, then a nest of ".", b, `dot`, c. The plain full stop keeps b on a's
  // line, and the nest opens there, so later full stops line up below it.
  std::vector<document_ptr_t> rest{period, docs[1]};
  for (size_t i = 2; i < docs.size(); ++i) {
    rest.push_back(dot);
    rest.push_back(docs[i]);
  }
  return make_concat({docs[0], make_nest(make_concat(std::move(rest)))});
}

document_ptr_t r_dotted_list(const std::vector<document_ptr_t> &docs) {
  static const document_ptr_t r = make_text("r");
  // With "r" in front the list is never empty, so no documents give just "r".
  std::vector<document_ptr_t> all{r};
  all.insert(all.end(), docs.begin(), docs.end());
  return dotted_list(all);
}

}  // namespace pprint
