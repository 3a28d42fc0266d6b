#pragma once
// One side's client connections to a real server or its peer, each on a thread of its own, doing their queries of a
// round together, round after round.

#include <atomic>
#include <barrier>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace server_bench {

// One side's connections, each on a thread of its own, doing their operations of a round together.
class clients_t {
 public:
  // connect(i) makes connection i and gives the operations of one round on it.
  clients_t(int count, const std::function<std::function<void()>(int)> &connect) : start_(count + 1), end_(count + 1) {
    for (int i = 0; i < count; ++i) rounds_.push_back(connect(i));
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, i] { work(i); });
  }
  ~clients_t() {
    stopping_ = true;
    start_.arrive_and_wait();
    for (std::thread &t : threads_) t.join();
  }

  // Throws the first failure of a connection in the round.
  void round() {
    start_.arrive_and_wait();
    end_.arrive_and_wait();
    if (failed_)
      throw std::runtime_error(failure_);
  }

 private:
  void work(int i) {
    for (;;) {
      start_.arrive_and_wait();
      if (stopping_)
        return;
      try {
        rounds_[i]();
      } catch (const std::exception &e) {
        if (!failed_.exchange(true))
          failure_ = e.what();
      }
      end_.arrive_and_wait();
    }
  }

  std::barrier<> start_;
  std::barrier<> end_;
  bool stopping_ = false;
  std::atomic<bool> failed_{false};
  std::string failure_;
  std::vector<std::function<void()>> rounds_;
  std::vector<std::thread> threads_;
};

}  // namespace server_bench
