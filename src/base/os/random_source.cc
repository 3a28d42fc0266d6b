/*
 * Fills a buffer from getrandom, looping because a call may deliver fewer bytes or be interrupted
 * by a signal.
 */
#include "base/os/random_source.hpp"

#include <errno.h>
#include <sys/random.h>

int os_fill_random(void *buffer, size_t n) {
  char *p = static_cast<char *>(buffer);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += got;
    n -= got;
  }
  return 0;
}
