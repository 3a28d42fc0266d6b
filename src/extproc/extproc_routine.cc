// The routine table of this executable's workers.

#include "extproc/extproc_routine.hpp"

#include "extproc/extproc_worker_loop.hpp"
#include "extproc/http_job.hpp"
#include "extproc/js_job.hpp"

const extproc_routine_table_t &worker_routines() {
  static const extproc_routine_table_t table = {&worker_exit_routine, &js_job_worker_routine,
                                                  &http_job_worker_routine};
  return table;
}
