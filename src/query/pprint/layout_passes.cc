/*
 * Lays a document out in a single walk: the generator visits the tree, and each element it makes
 * runs through annotate, correct_gbeg and output before the next one, unless it is held back
 * inside an open group. The passes share the element objects, so annotate must set hpos before the
 * other two read it. Columns and open groups accumulate in the visitors and are never reset, so a
 * set of visitors serves one layout.
 */
#include "query/pprint/layout_passes.hpp"

#include "datum/error.hpp"
#include "datum/stack_guard.hpp"

namespace pprint {

// A nest brings a group of its own, so the breaks directly inside it are decided together without
// a group_t around them.
void generate_stream_visitor_t::visit(const nest_t &doc) {
  ql::call_with_enough_stack([&] {
    send(element_ptr_t(new nbeg_element_t()));
    send(element_ptr_t(new gbeg_element_t()));
    doc.child()->visit(this);
    send(element_ptr_t(new gend_element_t()));
    send(element_ptr_t(new nend_element_t()));
  });
}

void generate_stream_visitor_t::visit(const group_t &doc) {
  ql::call_with_enough_stack([&] {
    send(element_ptr_t(new gbeg_element_t()));
    doc.child()->visit(this);
    send(element_ptr_t(new gend_element_t()));
  });
}

// Adds no elements of its own: breaks among the children belong to whatever group encloses the
// concat, and outside any group they always start a new line.
void generate_stream_visitor_t::visit(const concat_t &doc) {
  ql::call_with_enough_stack([&] {
    for (const document_ptr_t &child : doc.children()) {
      child->visit(this);
    }
  });
}

void generate_stream_visitor_t::visit(const cond_t &doc) {
  send(element_ptr_t(new cond_element_t(doc.small(), doc.tail(), doc.cont())));
}

void generate_stream_visitor_t::visit(const linebreak_t &) { send(element_ptr_t(new crlf_element_t())); }

void generate_stream_visitor_t::visit(const text_t &doc) { send(element_ptr_t(new text_element_t(doc.text()))); }

void annotate_stream_visitor_t::visit(const counted_t<gend_element_t> &e) {
  e->hpos = position_;
  next_->send(e.get());
}

// The end is not known yet, so hpos stays unset, and correct_gbeg checks that it is.
void annotate_stream_visitor_t::visit(const counted_t<gbeg_element_t> &e) { next_->send(e.get()); }

void annotate_stream_visitor_t::visit(const counted_t<nend_element_t> &e) {
  e->hpos = position_;
  next_->send(e.get());
}

void annotate_stream_visitor_t::visit(const counted_t<nbeg_element_t> &e) { next_->send(e.get()); }

void annotate_stream_visitor_t::visit(const counted_t<crlf_element_t> &e) {
  e->hpos = position_;
  next_->send(e.get());
}

void annotate_stream_visitor_t::visit(const counted_t<cond_element_t> &e) {
  // Only the flat form counts here; tail and cont are written only when the break is taken.
  position_ += e->small.size();
  e->hpos = position_;
  next_->send(e.get());
}

void annotate_stream_visitor_t::visit(const counted_t<text_element_t> &e) {
  position_ += e->payload.size();
  e->hpos = position_;
  next_->send(e.get());
}

void correct_gbeg_visitor_t::pass_on(element_ptr_t e) {
  if (buffers_.empty()) {
    next_->send(e.get());
  } else {
    buffers_.back().push_back(std::move(e));
  }
}

void correct_gbeg_visitor_t::visit(const counted_t<gend_element_t> &e) {
  r_sanity_check(e->hpos);
  std::list<element_ptr_t> group = std::move(buffers_.back());
  buffers_.pop_back();
  // Stands in for the beginning that was dropped when the group opened, now with the position of
  // the group's end.
  element_ptr_t gbeg(new gbeg_element_t());
  gbeg->hpos = e->hpos;
  if (buffers_.empty()) {
    next_->send(gbeg.get());
    for (const element_ptr_t &item : group) {
      next_->send(item.get());
    }
    next_->send(e.get());
  } else {
    std::list<element_ptr_t> &outer = buffers_.back();
    outer.push_back(std::move(gbeg));
    // Splicing moves the list nodes, so contents are not copied again at each enclosing group.
    outer.splice(outer.end(), group);
    outer.push_back(e);
  }
}

void correct_gbeg_visitor_t::visit(const counted_t<gbeg_element_t> &e) {
  r_sanity_check(!e->hpos);
  buffers_.emplace_back();
}

void correct_gbeg_visitor_t::visit(const counted_t<nend_element_t> &e) {
  r_sanity_check(e->hpos);
  pass_on(e);
}

void correct_gbeg_visitor_t::visit(const counted_t<nbeg_element_t> &e) {
  r_sanity_check(!e->hpos);
  pass_on(e);
}

void correct_gbeg_visitor_t::visit(const counted_t<crlf_element_t> &e) {
  r_sanity_check(e->hpos);
  pass_on(e);
}

void correct_gbeg_visitor_t::visit(const counted_t<cond_element_t> &c) {
  r_sanity_check(c->hpos);
  pass_on(c);
}

void correct_gbeg_visitor_t::visit(const counted_t<text_element_t> &t) {
  r_sanity_check(t->hpos);
  pass_on(t);
}

void output_visitor_t::visit(const counted_t<gend_element_t> &) {
  if (fit_depth_ > 0) {
    --fit_depth_;
  }
}

void output_visitor_t::visit(const counted_t<gbeg_element_t> &e) {
  r_sanity_check(e->hpos);
  // A group inside a flat one ends no later, so it is flat without a test and is counted only to
  // match its end.
  if (fit_depth_ > 0) {
    ++fit_depth_;
  } else if (*e->hpos <= fit_limit_) {
    fit_depth_ = 1;
  }
}

void output_visitor_t::visit(const counted_t<nend_element_t> &) { nest_columns_.pop_back(); }

void output_visitor_t::visit(const counted_t<nbeg_element_t> &) { nest_columns_.push_back(column_); }

void output_visitor_t::visit(const counted_t<crlf_element_t> &e) { new_line(*e->hpos, "", ""); }

void output_visitor_t::visit(const counted_t<cond_element_t> &e) {
  if (fit_depth_ > 0) {
    result_ += e->small;
    column_ += e->small.size();
  } else {
    new_line(*e->hpos, e->tail, e->cont);
  }
}

void output_visitor_t::visit(const counted_t<text_element_t> &e) {
  result_ += e->payload;
  column_ += e->payload.size();
}

void output_visitor_t::new_line(size_t hpos, const std::string &tail, const std::string &cont) {
  size_t indent = nest_columns_.empty() ? 0 : nest_columns_.back();
  result_ += tail;
  result_ += '\n';
  result_.append(indent, ' ');
  result_ += cont;
  // A hard break inside a flat group also ends flat printing for all groups open around it; their
  // ends then find zero and leave it.
  fit_depth_ = 0;
  column_ = indent + cont.size();
  // Unsigned arithmetic, as every position here.
  fit_limit_ = width_ + hpos - column_;
}

}  // namespace pprint
