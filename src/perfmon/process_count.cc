// Reading a process-wide count into a number.

#include "perfmon/process_count.hpp"

ql::datum_t perfmon_process_count_t::end_stats(void *) { return ql::datum_t(static_cast<double>(read_())); }
