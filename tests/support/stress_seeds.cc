// The seeds of a randomized stress case.

#include "support/stress_seeds.hpp"

#include <stdlib.h>

#include <optional>

namespace test_support {

namespace {

std::optional<uint64_t> number_from_environment(const std::string &name) {
  const char *text = getenv(name.c_str());
  // A variable set to nothing counts as unset, so the caller's default applies.
  if (text == nullptr || *text == '\0')
    return std::nullopt;
  return strtoull(text, nullptr, 10);
}

}  // namespace

std::vector<uint32_t> stress_seeds(const std::string &prefix, uint32_t first, uint32_t count) {
  // A single seed wins over first and count. Otherwise the _SEEDS variable replaces count: with
  // first 10 and _SEEDS set to 3, the result is 10, 11, 12.
  if (const std::optional<uint64_t> only = number_from_environment(prefix + "_SEED"))
    return {static_cast<uint32_t>(*only)};
  count = static_cast<uint32_t>(number_from_environment(prefix + "_SEEDS").value_or(count));
  std::vector<uint32_t> seeds;
  for (uint32_t i = 0; i < count; ++i) seeds.push_back(first + i);
  return seeds;
}

}  // namespace test_support
