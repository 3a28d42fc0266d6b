#pragma once
// A stretch of code on one thread that must end without its coroutine waiting or yielding: it reads shared state
// without locks, relying on nothing else running on the thread meanwhile. Code that would wait or yield inside one
// throws would_wait_exc_t instead; its caller lets go of what the stretch made and does the work again the usual way.
// A plain wait inside one is a fault and stops the process.

#include <exception>

class would_wait_exc_t : public std::exception {
 public:
  const char *what() const noexcept override { return "the work would have to wait"; }
};

class at_once_t {
 public:
  at_once_t();
  ~at_once_t();
  at_once_t(const at_once_t &) = delete;
  at_once_t &operator=(const at_once_t &) = delete;

  // Whether such a stretch is running on this thread.
  static bool active();
  // Throws would_wait_exc_t inside a stretch: called where the code would wait or yield next.
  static void refuse_wait() {
    if (active())
      throw would_wait_exc_t();
  }
};
