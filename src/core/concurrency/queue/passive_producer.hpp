#pragma once
// The pull contract between a source of items and its one consumer. The source keeps an availability flag (true
// while an item can be taken) and tells the one watcher synchronously whenever the flag changes; the consumer
// takes items with pop() only while the flag is true.

#include "base/errors.hpp"

class availability_callback_t {
 public:
  virtual void on_source_availability_changed() = 0;

 protected:
  virtual ~availability_callback_t() {}
};

class producer_availability_t {
 public:
  producer_availability_t() : available_(false), callback_(nullptr) {}
  producer_availability_t(const producer_availability_t &) = delete;
  producer_availability_t &operator=(const producer_availability_t &) = delete;

  bool get() const { return available_; }

  // A new value is stored and then told to the watcher; the same value does nothing.
  void set_available(bool available) {
    if (available == available_)
      return;
    available_ = available;
    if (callback_ != nullptr)
      callback_->on_source_availability_changed();
  }

  // At most one watcher at a time; installing it calls nothing.
  void set_callback(availability_callback_t *callback) {
    guarantee(callback_ == nullptr);
    callback_ = callback;
  }
  void unset_callback() {
    guarantee(callback_ != nullptr);
    callback_ = nullptr;
  }

 private:
  bool available_;
  availability_callback_t *callback_;
};

template <class T>
class passive_producer_t {
 public:
  producer_availability_t *availability() const { return availability_; }

  // Takes the next item; only while available.
  virtual T pop() = 0;

 protected:
  explicit passive_producer_t(producer_availability_t *availability) : availability_(availability) {}
  virtual ~passive_producer_t() {}
  passive_producer_t(const passive_producer_t &) = delete;
  passive_producer_t &operator=(const passive_producer_t &) = delete;

 private:
  producer_availability_t *availability_;
};
