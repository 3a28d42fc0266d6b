// The background writer of the end-to-end tests: its thread's loop and its stop.

#include "e2e/background_writer.hpp"

namespace e2e {

background_writer_t::background_writer_t(write_checker_t *checker, std::unique_ptr<driver_t> driver)
    : checker_(checker), driver_(std::move(driver)), thread_([this] { run(); }) {}

background_writer_t::~background_writer_t() {
  if (thread_.joinable())
    stop();
}

void background_writer_t::run() {
  try {
    while (!stopping_.load()) {
      std::string answer;
      if (checker_->write_next(driver_.get(), &answer)) {
        ++outcome_.acknowledged;
        acknowledged_.store(outcome_.acknowledged);
      } else {
        if (outcome_.failed++ == 0)
          outcome_.first_failure = answer;
        // A table without a primary refuses at once: no need to spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  } catch (const client_error_t &error) {
    outcome_.error = error.what();
  }
}

background_writer_t::outcome_t background_writer_t::stop() {
  stopping_.store(true);
  thread_.join();
  return outcome_;
}

}  // namespace e2e
