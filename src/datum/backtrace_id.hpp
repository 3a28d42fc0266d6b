#pragma once
// The id of a term's frame in its query's back-trace table; 0 is the root frame, that is no position.

#include <stdint.h>

namespace ql {

class backtrace_id_t {
 public:
  explicit backtrace_id_t(uint32_t id) : id_(id) {}
  static backtrace_id_t empty() { return backtrace_id_t(0); }

  uint32_t get() const { return id_; }
  bool operator==(const backtrace_id_t &other) const { return id_ == other.id_; }

 private:
  uint32_t id_;
};

}  // namespace ql
