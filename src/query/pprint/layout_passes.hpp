#pragma once
// The stages of a layout. Generation flattens a document into stream elements; "annotate" gives each element the
// column at which it would end on one line; "correct_gbeg" holds back each group's contents until the group
// closes, so that its beginning can carry the position of its end; "output" decides the breaks and writes the text.
// Every element goes through all passes as soon as it is made.

#include <stddef.h>

#include <list>
#include <string>
#include <vector>

#include "query/pprint/document.hpp"
#include "query/pprint/stream_element.hpp"

namespace pprint {

class generate_stream_visitor_t final : public document_visitor_t {
 public:
  explicit generate_stream_visitor_t(counted_t<stream_pass_t> next) : next_(std::move(next)) {}

  void visit(const nest_t &doc) override;
  void visit(const group_t &doc) override;
  void visit(const concat_t &doc) override;
  void visit(const cond_t &doc) override;
  void visit(const linebreak_t &doc) override;
  void visit(const text_t &doc) override;

 private:
  void send(element_ptr_t e) { next_->send(e.get()); }

  counted_t<stream_pass_t> next_;
};

class annotate_stream_visitor_t final : public stream_element_visitor_t {
 public:
  explicit annotate_stream_visitor_t(counted_t<stream_pass_t> next) : next_(std::move(next)), position_(0) {}

  void visit(const counted_t<gend_element_t> &e) override;
  void visit(const counted_t<gbeg_element_t> &e) override;
  void visit(const counted_t<nend_element_t> &e) override;
  void visit(const counted_t<nbeg_element_t> &e) override;
  void visit(const counted_t<crlf_element_t> &e) override;
  void visit(const counted_t<cond_element_t> &e) override;
  void visit(const counted_t<text_element_t> &e) override;

 private:
  counted_t<stream_pass_t> next_;
  size_t position_;
};

// An element that arrives with or without hpos against the rule of its kind fails the printing query with a
// sanity error.
class correct_gbeg_visitor_t final : public stream_element_visitor_t {
 public:
  explicit correct_gbeg_visitor_t(counted_t<stream_pass_t> next) : next_(std::move(next)) {}

  void visit(const counted_t<gend_element_t> &e) override;
  void visit(const counted_t<gbeg_element_t> &e) override;
  void visit(const counted_t<nend_element_t> &e) override;
  void visit(const counted_t<nbeg_element_t> &e) override;
  void visit(const counted_t<crlf_element_t> &e) override;
  void visit(const counted_t<cond_element_t> &e) override;
  void visit(const counted_t<text_element_t> &e) override;

 private:
  // Sends the element on, or holds it back in the innermost open group.
  void pass_on(element_ptr_t e);

  counted_t<stream_pass_t> next_;
  // One list per open group, the innermost last.
  std::vector<std::list<element_ptr_t>> buffers_;
};

class output_visitor_t final : public stream_element_visitor_t {
 public:
  explicit output_visitor_t(size_t width) : width_(width), fit_depth_(0), fit_limit_(width), column_(0) {}

  void visit(const counted_t<gend_element_t> &e) override;
  void visit(const counted_t<gbeg_element_t> &e) override;
  void visit(const counted_t<nend_element_t> &e) override;
  void visit(const counted_t<nbeg_element_t> &e) override;
  void visit(const counted_t<crlf_element_t> &e) override;
  void visit(const counted_t<cond_element_t> &e) override;
  void visit(const counted_t<text_element_t> &e) override;

  const std::string &result() const { return result_; }

 private:
  // Ends the line and indents the next one to the innermost nest's column.
  void new_line(size_t hpos, const std::string &tail, const std::string &cont);

  size_t width_;
  // The number of open groups being printed flat.
  size_t fit_depth_;
  // The largest flat position that still ends on the current line.
  size_t fit_limit_;
  size_t column_;
  std::vector<size_t> nest_columns_;
  std::string result_;
};

}  // namespace pprint
