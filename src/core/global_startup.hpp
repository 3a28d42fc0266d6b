#pragma once
// Process-wide set-up that must happen before anything else runs, undone when main returns.

class global_startup_t {
 public:
  // Unbuffered standard streams, the crash handlers, the "C" locale, an ignored SIGPIPE and the allocator's
  // release policy.
  global_startup_t();
  ~global_startup_t() = default;
  global_startup_t(const global_startup_t &) = delete;
  global_startup_t &operator=(const global_startup_t &) = delete;
};
