#pragma once
// The errors a user can make in the options. Each carries the source of the offending values ("the command line",
// "the configuration file <path>", "the default value", or "command line" for a required option given nowhere);
// the named ones also carry the option's name so that the caller can show that option's usage line.

#include <stddef.h>

#include <stdexcept>
#include <string>

namespace options {

class option_error_t : public std::runtime_error {
 public:
  option_error_t(const std::string &source, const std::string &message);

  std::string source() const;

 private:
  std::string source_;
};

// An error about one option; `option_name` is the name exactly as the thrower passed it.
class named_error_t : public option_error_t {
 public:
  named_error_t(const std::string &source, const std::string &option_name, const std::string &message);

  std::string option_name() const;

 private:
  std::string option_name_;
};

// A value the option does not accept; the message is the thrower's.
class value_error_t : public named_error_t {
 public:
  value_error_t(const std::string &source, const std::string &option_name, const std::string &message);
};

// "Option '%s' is missing its parameter."
class missing_parameter_error_t : public named_error_t {
 public:
  missing_parameter_error_t(const std::string &source, const std::string &option_name);
};

// The option occurs more often than `max_count` or less often than `min_count`; the message is chosen from the
// three counts, which are not kept.
class option_count_error_t : public named_error_t {
 public:
  option_count_error_t(const std::string &source, const std::string &option_name, size_t min_count, size_t max_count,
                       size_t actual_count);
};

// A bad line of the configuration file; the message is the reader's.
class file_parse_error_t : public option_error_t {
 public:
  file_parse_error_t(const std::string &source, const std::string &message);
};

// A bare word where an option name belongs.
class positional_parameter_error_t : public option_error_t {
 public:
  positional_parameter_error_t(const std::string &source, const std::string &parameter);

  std::string parameter() const;

 private:
  std::string parameter_;
};

// An argument that begins with a dash but names no option.
class unrecognized_option_error_t : public option_error_t {
 public:
  unrecognized_option_error_t(const std::string &source, const std::string &option_text);

  std::string option_text() const;

 private:
  std::string option_text_;
};

}  // namespace options
