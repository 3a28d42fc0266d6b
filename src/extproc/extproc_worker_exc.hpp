#pragma once
// The failure of an exchange with a worker process: the worker could not be reached, or answered out of turn.

#include <exception>
#include <string>
#include <utility>

class extproc_worker_exc_t : public std::exception {
 public:
  explicit extproc_worker_exc_t(std::string message) : message_(std::move(message)) {}
  const char *what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};
