#pragma once
// Layout documents: the immutable trees of text pieces, conditional and hard line breaks, groups and nests that the
// query printers build and `pretty_print` lays out at a width. Documents are shared through counted handles with an
// atomic count, since the constant documents below are shared by every thread; a document may have many parents.
// Deep documents (those of deeply nested values) are released and laid out off a small coroutine stack.

#include <stddef.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "base/containers/counted.hpp"
#include "query/deep_countable.hpp"

namespace pprint {

class document_visitor_t;

// A text field of the debug forms of documents and of the elements they are flattened into, in double quotes with
// nothing inside escaped.
std::string debug_quoted(const std::string &s);

class document_t : public ql::deep_countable_t<document_t> {
 public:
  virtual ~document_t() {}
  // The width of the document printed on one line.
  virtual size_t width() const = 0;
  virtual void visit(document_visitor_t *visitor) const = 0;
  // A debug form of the tree.
  virtual std::string str() const = 0;
};

typedef counted_t<const document_t> document_ptr_t;

class text_t final : public document_t {
 public:
  explicit text_t(std::string text) : text_(std::move(text)) {}
  size_t width() const override { return text_.size(); }
  void visit(document_visitor_t *visitor) const override;
  std::string str() const override;

  const std::string &text() const { return text_; }

 private:
  const std::string text_;
};

// A conditional break: `small` when printed flat; broken, `tail` ends the line and the next one starts with the
// indentation and `cont`.
class cond_t final : public document_t {
 public:
  cond_t(std::string small, std::string cont, std::string tail)
      : small_(std::move(small)), cont_(std::move(cont)), tail_(std::move(tail)) {}
  size_t width() const override { return small_.size(); }
  void visit(document_visitor_t *visitor) const override;
  std::string str() const override;

  const std::string &small() const { return small_; }
  const std::string &cont() const { return cont_; }
  const std::string &tail() const { return tail_; }

 private:
  const std::string small_;
  const std::string cont_;
  const std::string tail_;
};

class concat_t final : public document_t {
 public:
  explicit concat_t(std::vector<document_ptr_t> &&children) : children_(std::move(children)) {}
  size_t width() const override;
  void visit(document_visitor_t *visitor) const override;
  std::string str() const override;

  const std::vector<document_ptr_t> &children() const { return children_; }

 private:
  const std::vector<document_ptr_t> children_;
};

// A document around one child: a group or a nest.
class wrapper_t : public document_t {
 public:
  size_t width() const override { return child_->width(); }

  const document_ptr_t &child() const { return child_; }

 protected:
  explicit wrapper_t(document_ptr_t child) : child_(std::move(child)) {}

 private:
  const document_ptr_t child_;
};

// Printed on one line when it fits, otherwise with every conditional break of its own broken.
class group_t final : public wrapper_t {
 public:
  explicit group_t(document_ptr_t child) : wrapper_t(std::move(child)) {}
  void visit(document_visitor_t *visitor) const override;
  std::string str() const override;
};

// A group whose broken lines are indented to the column where it begins.
class nest_t final : public wrapper_t {
 public:
  explicit nest_t(document_ptr_t child) : wrapper_t(std::move(child)) {}
  void visit(document_visitor_t *visitor) const override;
  std::string str() const override;
};

// A hard line break.
class linebreak_t final : public document_t {
 public:
  size_t width() const override { return 0; }
  void visit(document_visitor_t *visitor) const override;
  std::string str() const override { return "CR"; }
};

class document_visitor_t {
 public:
  virtual ~document_visitor_t() {}
  virtual void visit(const nest_t &doc) = 0;
  virtual void visit(const group_t &doc) = 0;
  virtual void visit(const concat_t &doc) = 0;
  virtual void visit(const cond_t &doc) = 0;
  virtual void visit(const linebreak_t &doc) = 0;
  virtual void visit(const text_t &doc) = 0;
};

document_ptr_t make_text(std::string text);
document_ptr_t make_text(const char *text);
document_ptr_t make_cond(std::string small, std::string cont, std::string tail = "");
document_ptr_t make_concat(std::initializer_list<document_ptr_t> children);
document_ptr_t make_concat(std::vector<document_ptr_t> &&children);
document_ptr_t make_group(document_ptr_t child);
document_ptr_t make_nest(document_ptr_t child);

// The empty text.
extern const document_ptr_t empty;
// A blank when flat; broken, a new line holding only the indentation.
extern const document_ptr_t br;
// A full stop when flat; broken, a new line that starts with the indentation and a full stop.
extern const document_ptr_t dot;
extern const document_ptr_t cr;

// Appends the documents to the list with the separator between each two.
void append_separated(std::vector<document_ptr_t> *out, const std::vector<document_ptr_t> &docs,
                      const document_ptr_t &separator);

// The documents in a nest, with "," and `br` between each two.
document_ptr_t comma_separated(const std::vector<document_ptr_t> &docs);
// "(" comma_separated ")".
document_ptr_t arglist(const std::vector<document_ptr_t> &docs);
// The name followed by its arglist.
document_ptr_t funcall(const std::string &name, const std::vector<document_ptr_t> &docs);
// The first document, then the others each behind a dot: a plain "." after the first, `dot` after the later ones.
document_ptr_t dotted_list(const std::vector<document_ptr_t> &docs);
// dotted_list with "r" in front.
document_ptr_t r_dotted_list(const std::vector<document_ptr_t> &docs);

}  // namespace pprint
