#pragma once
// Read-only views of another watchable map with keys and values translated. A subclass gives the three
// translations: input key to output key (false: the key has no image and is hidden), a pointer to an input value
// to a pointer to the output value (null hides the entry), and output key back to input key. The key translation
// must be one-to-one. A view must not outlive its input; changes of the input reach the view's subscribers
// translated.

#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "core/concurrency/initial_call.hpp"
#include "core/concurrency/rwi_lock_assertion.hpp"
#include "core/concurrency/watchable_map.hpp"

template <class key1_t, class value1_t, class key2_t, class value2_t>
class watchable_map_transform_t : public watchable_map_t<key2_t, value2_t> {
 public:
  explicit watchable_map_transform_t(watchable_map_t<key1_t, value1_t> *input)
      : input_(input),
        subscription_(
            input,
            [this](const key1_t &key1, const value1_t *value1) {
              key2_t key2;
              if (!key_1_to_2(key1, &key2))
                return;
              this->notify_change(key2, value1 == nullptr ? nullptr : value_1_to_2(value1));
            },
            initial_call_t::NO) {}

  std::map<key2_t, value2_t> get_all() override {
    std::map<key2_t, value2_t> all;
    read_all([&](const key2_t &key, const value2_t *value) {
      auto inserted = all.insert(std::make_pair(key, *value));
      guarantee(inserted.second, "key_1_to_2 created collision");
    });
    return all;
  }

  std::optional<value2_t> get_key(const key2_t &key2) override {
    key1_t key1;
    if (!key_2_to_1(key2, &key1))
      return std::nullopt;
    std::optional<value2_t> result;
    input_->read_key(key1, [&](const value1_t *value1) {
      if (value1 == nullptr)
        return;
      const value2_t *value2 = value_1_to_2(value1);
      if (value2 != nullptr)
        result = *value2;
    });
    return result;
  }

  void read_all(const std::function<void(const key2_t &, const value2_t *)> &fn) override {
    input_->read_all([&](const key1_t &key1, const value1_t *value1) {
      key2_t key2;
      if (!key_1_to_2(key1, &key2))
        return;
      const value2_t *value2 = value_1_to_2(value1);
      if (value2 != nullptr)
        fn(key2, value2);
    });
  }

  void read_key(const key2_t &key2, const std::function<void(const value2_t *)> &fn) override {
    key1_t key1;
    if (!key_2_to_1(key2, &key1)) {
      fn(nullptr);
      return;
    }
    input_->read_key(key1, [&](const value1_t *value1) { fn(value1 == nullptr ? nullptr : value_1_to_2(value1)); });
  }

  rwi_lock_assertion_t *get_lock() override { return input_->get_lock(); }

 protected:
  virtual bool key_1_to_2(const key1_t &key1, key2_t *key2_out) = 0;
  // Called with a non-null pointer only.
  virtual const value2_t *value_1_to_2(const value1_t *value1) = 0;
  virtual bool key_2_to_1(const key2_t &key2, key1_t *key1_out) = 0;

 private:
  watchable_map_t<key1_t, value1_t> *input_;
  typename watchable_map_t<key1_t, value1_t>::all_keys_subscription_t subscription_;
};

// A transform that keeps the keys and replaces every value by a part of it: `fn` returns a pointer into the input
// value (or null to hide the entry).
template <class key_t, class value1_t, class value2_t>
class watchable_map_value_transform_t : public watchable_map_transform_t<key_t, value1_t, key_t, value2_t> {
 public:
  watchable_map_value_transform_t(watchable_map_t<key_t, value1_t> *input,
                                  std::function<const value2_t *(const value1_t *)> fn)
      : watchable_map_transform_t<key_t, value1_t, key_t, value2_t>(input), fn_(std::move(fn)) {}

 protected:
  bool key_1_to_2(const key_t &key1, key_t *key2_out) override {
    *key2_out = key1;
    return true;
  }
  const value2_t *value_1_to_2(const value1_t *value1) override { return fn_(value1); }
  bool key_2_to_1(const key_t &key2, key_t *key1_out) override {
    *key1_out = key2;
    return true;
  }

 private:
  std::function<const value2_t *(const value1_t *)> fn_;
};
