// The option error types and their messages.
#include "startup/option_errors.hpp"

#include "base/containers/printf_buffer.hpp"

namespace options {

// what() returns the message alone. The source is kept beside it, so a caller that wants to say
// where the bad value came from has to ask source() for it.
option_error_t::option_error_t(const std::string &source, const std::string &message)
    : std::runtime_error(message), source_(source) {}

std::string option_error_t::source() const { return source_; }

named_error_t::named_error_t(const std::string &source, const std::string &option_name, const std::string &message)
    : option_error_t(source, message), option_name_(option_name) {}

std::string named_error_t::option_name() const { return option_name_; }

value_error_t::value_error_t(const std::string &source, const std::string &option_name, const std::string &message)
    : named_error_t(source, option_name, message) {}

// The name goes into the message as passed: read_command_line hands over the argument as typed, so
// a trailing `-c` gives "Option '-c' is missing its parameter."
missing_parameter_error_t::missing_parameter_error_t(const std::string &source, const std::string &option_name)
    : named_error_t(source, option_name, strprintf("Option '%s' is missing its parameter.", option_name.c_str())) {}

namespace {

// The excess is tested first because the minimum alone cannot tell the cases apart: with min 1,
// max 1 and two values given, the second test would wrongly say that the option must be specified.
std::string count_error_message(const std::string &option_name, size_t min_count, size_t max_count,
                                size_t actual_count) {
  if (actual_count > max_count)
    return strprintf("Option '%s' specified too many times.", option_name.c_str());
  // With a count outside the range and not above the maximum, a minimum of 1 means that nothing
  // was given, so the wording can be definite.
  if (min_count == 1)
    return strprintf("Option '%s' must be specified.", option_name.c_str());
  return strprintf("Option '%s' specified too few times.", option_name.c_str());
}

}  // namespace

option_count_error_t::option_count_error_t(const std::string &source, const std::string &option_name, size_t min_count,
                                           size_t max_count, size_t actual_count)
    : named_error_t(source, option_name, count_error_message(option_name, min_count, max_count, actual_count)) {}

file_parse_error_t::file_parse_error_t(const std::string &source, const std::string &message)
    : option_error_t(source, message) {}

// The parameter is quoted in the message and also kept unformatted, so that a caller can get it
// without taking the text apart.
positional_parameter_error_t::positional_parameter_error_t(const std::string &source, const std::string &parameter)
    : option_error_t(source, strprintf("Unexpected positional parameter '%s' (did you forget the option name, or "
                                       "forget to quote a parameter list?).",
                                       parameter.c_str())),
      parameter_(parameter) {}

std::string positional_parameter_error_t::parameter() const { return parameter_; }

unrecognized_option_error_t::unrecognized_option_error_t(const std::string &source, const std::string &option_text)
    : option_error_t(source, strprintf("Unrecognized option '%s'.", option_text.c_str())), option_text_(option_text) {}

std::string unrecognized_option_error_t::option_text() const { return option_text_; }

}  // namespace options
