// The reader of a changefeed on the versioned rows: its thread's loop, and the waits of the test on it.

#include "e2e/feed_reader.hpp"

namespace e2e {

namespace {

// The bound of a stopped feed's last answers.
constexpr std::chrono::seconds stop_bound{30};

}  // namespace

// `thread_` is declared last, so every member that run() uses is built before the thread starts.
// `rows` is not owned: it must be non-null and outlive the reader.
feed_reader_t::feed_reader_t(std::unique_ptr<driver_t> driver, std::string feed_term, bool include_initial,
                             bool include_states, const versioned_rows_t *rows)
    : term_(std::move(feed_term)),
      include_initial_(include_initial),
      rows_(rows),
      driver_(std::move(driver)),
      checker_(rows->size(), include_initial, include_states),
      thread_([this] { run(); }) {}

feed_reader_t::~feed_reader_t() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    request_stop(&lock);
  }
  thread_.join();
}

void feed_reader_t::end(const std::string &why) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  // After a requested stop the closing answer is expected and leaves `ending_` empty, but a
  // "connection: ..." failure is kept even then.
  ending_ = stop_requested_ && why.rfind("answer", 0) == 0 ? "" : why;
  changed_.notify_all();
}

void feed_reader_t::request_stop(std::unique_lock<std::mutex> *) {
  // finish_at() and the destructor both come here: the flag keeps the second from sending another
  // stop, and a zero token means there is no query to stop.
  if (stop_requested_ || ended_ || token_ == 0)
    return;
  stop_requested_ = true;
  driver_->send(token_, "[3]");
}

void feed_reader_t::run() {
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    // Read before the open, so a write acknowledged while the feed opens is not counted as
    // earlier.
    acknowledged_before_open_ = rows_->acknowledged();
    driver_t::cursor_t cursor = driver_->open(term_);
    token_ = cursor.token();
    lock.unlock();
    batch_t batch = cursor.answer();
    started_when_subscribed_ = rows_->started();
    // A first answer of another type skips the loop, so `subscribed_` stays false and
    // wait_subscribed() returns false.
    while (batch.type == success_partial) {
      lock.lock();
      for (const std::string &doc : batch.docs) checker_.take(doc);
      subscribed_ = true;
      changed_.notify_all();
      // Once the stop is sent, the answers still to come are read until the last.
      if (!stop_requested_)
        driver_->send(token_, "[2]");
      // The blocking read runs unlocked; otherwise finish_at() could neither look at the checker
      // nor send its stop meanwhile.
      lock.unlock();
      batch = cursor.answer();
    }
    end("answer " + std::to_string(batch.type) + ": " + (batch.docs.empty() ? "" : batch.docs.back()));
  } catch (const client_error_t &error) {
    end(std::string("connection: ") + error.what());
  }
}

bool feed_reader_t::wait_subscribed(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, bound, [&] { return subscribed_ || ended_; });
  return subscribed_;
}

bool feed_reader_t::finish_at(const std::vector<int64_t> &versions, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return ended_ || checker_.at(versions); });
  // Asked again because the wait also ends on a timeout or the feed's end, and before the stop,
  // since later batches may still change the checker.
  const bool reached = checker_.at(versions);
  request_stop(&lock);
  changed_.wait_for(lock, stop_bound, [&] { return ended_; });
  return reached;
}

bool feed_reader_t::wait_ended(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return ended_; });
}

std::string feed_reader_t::ending() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return ending_;
}

std::string feed_reader_t::check_beginnings() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The started versions are passed only for a feed without initial values.
  return checker_.check_beginnings(
      acknowledged_before_open_,
      include_initial_ ? std::nullopt : std::optional<std::vector<int64_t>>(started_when_subscribed_));
}

}  // namespace e2e
