#pragma once
// The elements that a document is flattened into for layout, and the passes they travel through. Each element may
// carry `hpos`, the column at which it would end if the whole document were printed on one line. Elements are made
// fresh for every layout and stay on its thread, so their counts are plain.

#include <stddef.h>

#include <optional>
#include <string>

#include "base/containers/counted.hpp"
#include "runtime/threading.hpp"

namespace pprint {

class stream_element_visitor_t;

class stream_element_t : public single_threaded_countable_t<stream_element_t>, public home_thread_mixin_debug_only_t {
 public:
  virtual ~stream_element_t() {}
  virtual void visit(stream_element_visitor_t *visitor) = 0;
  // A debug form; hpos is written as -1 when absent.
  virtual std::string str() const = 0;

  std::optional<size_t> hpos;

 protected:
  std::string hpos_str() const;
};

typedef counted_t<stream_element_t> element_ptr_t;

class text_element_t final : public stream_element_t {
 public:
  explicit text_element_t(std::string payload) : payload(std::move(payload)) {}
  void visit(stream_element_visitor_t *visitor) override;
  std::string str() const override;

  const std::string payload;
};

class cond_element_t final : public stream_element_t {
 public:
  cond_element_t(std::string small, std::string tail, std::string cont)
      : small(std::move(small)), tail(std::move(tail)), cont(std::move(cont)) {}
  void visit(stream_element_visitor_t *visitor) override;
  std::string str() const override;

  const std::string small;
  const std::string tail;
  const std::string cont;
};

class crlf_element_t final : public stream_element_t {
 public:
  void visit(stream_element_visitor_t *visitor) override;
  std::string str() const override;
};

// The beginning and end of a group; a nest's group sits inside its nest's beginning and end.
class gbeg_element_t final : public stream_element_t {
 public:
  void visit(stream_element_visitor_t *visitor) override;
  std::string str() const override;
};

class gend_element_t final : public stream_element_t {
 public:
  void visit(stream_element_visitor_t *visitor) override;
  std::string str() const override;
};

class nbeg_element_t final : public stream_element_t {
 public:
  void visit(stream_element_visitor_t *visitor) override;
  std::string str() const override;
};

class nend_element_t final : public stream_element_t {
 public:
  void visit(stream_element_visitor_t *visitor) override;
  std::string str() const override;
};

class stream_element_visitor_t : public single_threaded_countable_t<stream_element_visitor_t> {
 public:
  virtual ~stream_element_visitor_t() {}
  virtual void visit(const counted_t<gend_element_t> &e) = 0;
  virtual void visit(const counted_t<gbeg_element_t> &e) = 0;
  virtual void visit(const counted_t<nend_element_t> &e) = 0;
  virtual void visit(const counted_t<nbeg_element_t> &e) = 0;
  virtual void visit(const counted_t<crlf_element_t> &e) = 0;
  virtual void visit(const counted_t<cond_element_t> &e) = 0;
  virtual void visit(const counted_t<text_element_t> &e) = 0;
};

// One named stage of the layout pipeline.
class stream_pass_t : public single_threaded_countable_t<stream_pass_t> {
 public:
  stream_pass_t(counted_t<stream_element_visitor_t> visitor, std::string name)
      : visitor_(std::move(visitor)), name_(std::move(name)) {}

  void send(stream_element_t *e) { e->visit(visitor_.get()); }
  const std::string &name() const { return name_; }

 private:
  counted_t<stream_element_visitor_t> visitor_;
  std::string name_;
};

}  // namespace pprint
