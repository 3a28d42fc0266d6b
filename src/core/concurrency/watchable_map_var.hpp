#pragma once
// The watchable map that owns its data. Changes tell the subscribers only when they change something: setting an
// equal value or deleting a missing key tells nobody. An entry_t handle owns one key for its lifetime.

#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "core/concurrency/rwi_lock_assertion.hpp"
#include "core/concurrency/watchable_map.hpp"

template <class key_t, class value_t>
class watchable_map_var_t : public watchable_map_t<key_t, value_t> {
 public:
  class entry_t {
   public:
    entry_t() : parent_(nullptr) {}
    // The key must not exist yet.
    entry_t(watchable_map_var_t *parent, const key_t &key, const value_t &value) : parent_(parent) {
      auto pair = parent->map_.insert(std::make_pair(key, value));
      guarantee(pair.second, "key for entry_t already exists");
      entry_ = pair.first;
      parent->notify_change(key, &entry_->second);
    }
    entry_t(entry_t &&other) noexcept : parent_(other.parent_), entry_(other.entry_) { other.parent_ = nullptr; }
    // Releases this handle's own key first (erasing it and telling the subscribers), then takes over the other's.
    entry_t &operator=(entry_t &&other) {
      if (this != &other) {
        reset();
        parent_ = other.parent_;
        entry_ = other.entry_;
        other.parent_ = nullptr;
      }
      return *this;
    }
    ~entry_t() { reset(); }
    entry_t(const entry_t &) = delete;
    entry_t &operator=(const entry_t &) = delete;

    key_t get_key() const {
      check_not_empty();
      return entry_->first;
    }
    value_t get_value() const {
      check_not_empty();
      return entry_->second;
    }
    // An equal value changes nothing and tells nobody.
    void set(const value_t &value) {
      check_not_empty();
      if (entry_->second == value)
        return;
      entry_->second = value;
      parent_->notify_change(entry_->first, &entry_->second);
    }
    // Runs `callback` on the stored value in place; the subscribers are told when it returns true.
    void change(const std::function<bool(value_t *)> &callback) {
      check_not_empty();
      if (callback(&entry_->second))
        parent_->notify_change(entry_->first, &entry_->second);
    }
    // Erases the key (telling the subscribers) and leaves the handle empty; nothing when already empty.
    void reset() {
      if (parent_ == nullptr)
        return;
      watchable_map_var_t *parent = parent_;
      key_t key = entry_->first;
      parent_ = nullptr;
      parent->map_.erase(entry_);
      parent->notify_change(key, nullptr);
    }

   private:
    void check_not_empty() const {
      const watchable_map_var_t *parent = parent_;
      guarantee(parent != nullptr);
    }

    watchable_map_var_t *parent_;
    typename std::map<key_t, value_t>::iterator entry_;
  };

  watchable_map_var_t() = default;
  explicit watchable_map_var_t(std::map<key_t, value_t> &&source) : map_(std::move(source)) {}

  std::map<key_t, value_t> get_all() override { return map_; }
  std::optional<value_t> get_key(const key_t &key) override {
    auto it = map_.find(key);
    if (it == map_.end())
      return std::nullopt;
    return it->second;
  }
  void read_all(const std::function<void(const key_t &, const value_t *)> &fn) override {
    for (const auto &pair : map_) fn(pair.first, &pair.second);
  }
  void read_key(const key_t &key, const std::function<void(const value_t *)> &fn) override {
    auto it = map_.find(key);
    fn(it == map_.end() ? nullptr : &it->second);
  }
  rwi_lock_assertion_t *get_lock() override { return &lock_; }

  // Inserts a new key or replaces a different value, and tells the subscribers; an equal value tells nobody.
  void set_key(const key_t &key, const value_t &value) {
    auto it = map_.find(key);
    if (it == map_.end()) {
      map_.insert(std::make_pair(key, value));
    } else if (it->second == value) {
      return;
    } else {
      it->second = value;
    }
    this->notify_change(key, &value);
  }

  // Inserts or replaces the value and tells the subscribers, also when it equals the old value.
  void set_key_no_equals(const key_t &key, const value_t &value) {
    map_[key] = value;
    this->notify_change(key, &value);
  }

  // Tells the subscribers (with null) only when an entry was removed.
  void delete_key(const key_t &key) {
    if (map_.erase(key) != 0)
      this->notify_change(key, nullptr);
  }

 private:
  std::map<key_t, value_t> map_;
  rwi_lock_assertion_t lock_;
};
