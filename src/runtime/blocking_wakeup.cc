// A one-waiter wake-up over a futex word.

#include "runtime/blocking_wakeup.hpp"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/errors.hpp"

namespace {

long futex_call(std::atomic<uint32_t> *word, int op, uint32_t value) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");
  return syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), op, value, nullptr, nullptr, 0);
}

}  // namespace

void blocking_wakeup_t::wait() {
  for (;;) {
    uint32_t state = woken;
    if (state_.compare_exchange_strong(state, idle))
      return;
    // Not woken: announce the sleep, unless a wake came meanwhile.
    if (state == idle && !state_.compare_exchange_strong(state, sleeping))
      continue;
    // Returns at once when the word is no longer `sleeping`.
    const long res = futex_call(&state_, FUTEX_WAIT_PRIVATE, sleeping);
    guarantee_err(res == 0 || errno == EAGAIN || errno == EINTR, "futex wait failed");
  }
}

void blocking_wakeup_t::wake() {
  if (state_.exchange(woken) == sleeping) {
    const long res = futex_call(&state_, FUTEX_WAKE_PRIVATE, 1);
    guarantee_err(res >= 0, "futex wake failed");
  }
}
