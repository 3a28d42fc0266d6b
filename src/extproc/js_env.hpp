#pragma once
// The worker's table of one JavaScript job: it evaluates source texts, keeps the functions they yield under ids
// (1, 2, ... within the job), calls them on datums and forgets them. Every eval and call runs in a fresh context
// with the engine's own globals only, so nothing one script defines is seen by the next.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "datum/configured_limits.hpp"
#include "extproc/js_result.hpp"

class js_env_t {
 public:
  js_env_t();
  // Drops every kept function.
  ~js_env_t();
  js_env_t(const js_env_t &) = delete;
  js_env_t &operator=(const js_env_t &) = delete;

  ql::js_result_t eval(const std::string &source, const ql::configured_limits_t &limits);
  // The id must be kept.
  ql::js_result_t call(ql::js_id_t id, const std::vector<ql::datum_t> &args, const ql::configured_limits_t &limits);
  // The id must be kept.
  void forget(ql::js_id_t id);

 private:
  class values_t;
  std::unique_ptr<values_t> values_;
};
