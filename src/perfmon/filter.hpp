#pragma once
// Cuts a statistics value down to the fields on a set of paths. A path holds one regular expression per level of
// the object tree, matched against whole field names; a path keeps every field whose names match it level by level
// and everything below the level where it ends. Objects the filter leaves empty disappear from their parent.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "datum/datum.hpp"

namespace re2 {
class RE2;
}

class perfmon_filter_t {
 public:
  // An expression that does not compile is logged and matches only the empty name.
  explicit perfmon_filter_t(const std::set<std::vector<std::string>> &paths);
  ~perfmon_filter_t();
  perfmon_filter_t(const perfmon_filter_t &) = delete;
  perfmon_filter_t &operator=(const perfmon_filter_t &) = delete;

  ql::datum_t filter(const ql::datum_t &stats) const;

 private:
  ql::datum_t subfilter(const ql::datum_t &stats, size_t depth, const std::vector<bool> &active) const;

  std::vector<std::vector<std::unique_ptr<re2::RE2>>> regexps_;
};
