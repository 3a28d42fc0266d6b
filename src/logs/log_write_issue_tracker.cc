// The error text of the last failed log write.

#include "logs/log_write_issue_tracker.hpp"

void log_write_issue_tracker_t::report_error(const std::string &error) { error_ = error; }

void log_write_issue_tracker_t::report_success() { error_.reset(); }

const std::optional<std::string> &log_write_issue_tracker_t::get_error() const { return error_; }
