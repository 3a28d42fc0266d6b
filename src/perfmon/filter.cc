// The path filter over statistics values. Each field of an object is kept when some still active path matches its
// name at this depth, or when a path already ended above; below it only the paths that matched stay active.

#include "perfmon/filter.hpp"

#include <re2/re2.h>

#include "base/errors.hpp"
#include "base/logger.hpp"
#include "base/utils.hpp"
#include "datum/datum_builder.hpp"

perfmon_filter_t::perfmon_filter_t(const std::set<std::vector<std::string>> &paths) {
  // A pattern that does not compile is reported in this log, not on standard error.
  re2::RE2::Options options;
  options.set_log_errors(false);
  regexps_.reserve(paths.size());
  for (const std::vector<std::string> &path : paths) {
    std::vector<std::unique_ptr<re2::RE2>> compiled;
    compiled.reserve(path.size());
    for (const std::string &component : path) {
      auto regexp = std::make_unique<re2::RE2>("^" + component + "$", options);
      if (!regexp->ok()) {
        logWRN("Error: regex %s failed to compile, treating as empty.", sanitize_for_log(component).c_str());
        regexp = std::make_unique<re2::RE2>("^$", options);
        if (!regexp->ok())
          crash("Regex '^$' failed to compile.\n");
      }
      compiled.push_back(std::move(regexp));
    }
    regexps_.push_back(std::move(compiled));
  }
}

perfmon_filter_t::~perfmon_filter_t() = default;

ql::datum_t perfmon_filter_t::filter(const ql::datum_t &stats) const {
  guarantee(stats.has(), "perfmon_filter_t::filter was passed an uninitialized datum");
  return subfilter(stats, 0, std::vector<bool>(regexps_.size(), true));
}

ql::datum_t perfmon_filter_t::subfilter(const ql::datum_t &stats, size_t depth, const std::vector<bool> &active) const {
  if (stats.get_type() != ql::datum_t::R_OBJECT)
    return stats;

  ql::object_builder_t builder;
  for (size_t i = 0; i < stats.obj_size(); ++i) {
    ql::datum_t::pair_t pair = stats.get_pair(i);
    const std::string key = pair.first.to_std();
    std::vector<bool> still_active = active;
    bool keep = false;
    for (size_t p = 0; p < regexps_.size(); ++p) {
      if (!active[p])
        continue;
      if (depth < regexps_[p].size()) {
        const bool matched = re2::RE2::FullMatch(key, *regexps_[p][depth]);
        still_active[p] = matched;
        keep = keep || matched;
      } else {
        keep = true;
      }
    }
    if (!keep)
      continue;
    ql::datum_t sub = subfilter(pair.second, depth + 1, still_active);
    if (sub.get_type() != ql::datum_t::R_OBJECT || sub.obj_size() != 0) {
      builder.overwrite(pair.first, std::move(sub));
    }
  }
  return std::move(builder).to_datum();
}
