#pragma once
// The first difference between two key-to-value maps that a test expects equal, as a failure message that shows
// only the head of a long value.

#include <map>
#include <optional>
#include <string>

namespace test_support {

// A value for a failure message, its head only when it is long.
std::string value_text(const std::optional<std::string> &value);

// The first key where the two differ, as a failure message; empty when they are equal.
std::string first_difference(const std::map<std::string, std::string> &expected,
                             const std::map<std::string, std::string> &actual);

}  // namespace test_support
