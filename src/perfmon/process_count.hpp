#pragma once
// A perfmon reporting a count that the process keeps in one place (not per thread), read once per gathering.

#include <stdint.h>

#include "perfmon/core.hpp"

class perfmon_process_count_t : public perfmon_t {
 public:
  explicit perfmon_process_count_t(int64_t (*read)()) : read_(read) {}

  void *begin_stats() override { return nullptr; }
  void visit_stats(void *) override {}
  ql::datum_t end_stats(void *) override;

 private:
  int64_t (*const read_)();
};
