#pragma once
// Remembers why the last write of the log file failed, until a later write succeeds; the issues of the server show
// a present text as a log-write error.

#include <optional>
#include <string>

#include "runtime/threading.hpp"

class log_write_issue_tracker_t : public home_thread_mixin_t {
 public:
  log_write_issue_tracker_t() = default;

  // On the home thread only.
  void report_error(const std::string &error);
  void report_success();
  const std::optional<std::string> &get_error() const;

 private:
  std::optional<std::string> error_;
};
