// The default failure handler of disk actions.

#include "disk/io_callback.hpp"

#include <errno.h>
#include <stdlib.h>

#include "base/errors.hpp"
#include "base/utils.hpp"

// Ends the process when a disk action fails and its callback keeps this default. Callers pass a
// positive error number, having negated the result; ENOSPC alone takes the user-error exit, and
// any other number crashes with its text.
void linux_iocallback_t::on_io_failure(int errsv, int64_t offset, int64_t count) {
  end_after_io_failure(errsv, offset, count);
}

void end_after_io_failure(int errsv, int64_t offset, int64_t count) {
  if (errsv == ENOSPC) {
    report_user_error("Ran out of disk space. (offset = %lli, count = %lli)", static_cast<long long>(offset),
                      static_cast<long long>(count));
    exit_after_user_error();
  }
  crash("I/O operation failed. (%s) (offset = %lli, count = %lli)", errno_string(errsv).c_str(),
        static_cast<long long>(offset), static_cast<long long>(count));
}
