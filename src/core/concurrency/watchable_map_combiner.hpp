#pragma once
// Joins several watchable maps of key2_t to value_t into one map keyed by (key1_t, key2_t): each input is
// registered under its own key1_t by a source_t for the source's lifetime. A source that arrives tells the
// combiner's subscribers of every entry of its input, and one that leaves tells them of each entry's removal, so
// that subscribers follow the combined contents.

#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "core/concurrency/initial_call.hpp"
#include "core/concurrency/rwi_lock_assertion.hpp"
#include "core/concurrency/watchable_map.hpp"

template <class key1_t, class key2_t, class value_t>
class watchable_map_combiner_t : public watchable_map_t<std::pair<key1_t, key2_t>, value_t> {
 public:
  typedef std::pair<key1_t, key2_t> key_t;

  class source_t {
   public:
    // `key1` must not be registered in `combiner` already.
    source_t(watchable_map_combiner_t *combiner, const key1_t &key1, watchable_map_t<key2_t, value_t> *map)
        : combiner_(combiner),
          key1_(key1),
          map_(register_source(combiner, key1, map, this)),
          subscription_(
              map,
              [this](const key2_t &key2, const value_t *value) { combiner_->notify_change(key_t(key1_, key2), value); },
              initial_call_t::YES) {}
    ~source_t() {
      combiner_->sources_.erase(key1_);
      map_->read_all(
          [this](const key2_t &key2, const value_t *) { combiner_->notify_change(key_t(key1_, key2), nullptr); });
    }
    source_t(const source_t &) = delete;
    source_t &operator=(const source_t &) = delete;

   private:
    friend class watchable_map_combiner_t;

    static watchable_map_t<key2_t, value_t> *register_source(watchable_map_combiner_t *combiner, const key1_t &key1,
                                                             watchable_map_t<key2_t, value_t> *map, source_t *source) {
      guarantee(map != nullptr);
      auto inserted = combiner->sources_.insert(std::make_pair(key1, source));
      guarantee(inserted.second, "source registered twice under one key");
      return map;
    }

    watchable_map_combiner_t *combiner_;
    key1_t key1_;
    watchable_map_t<key2_t, value_t> *map_;
    typename watchable_map_t<key2_t, value_t>::all_keys_subscription_t subscription_;
  };

  watchable_map_combiner_t() = default;

  std::map<key_t, value_t> get_all() override {
    std::map<key_t, value_t> all;
    read_all([&](const key_t &key, const value_t *value) { all.insert(std::make_pair(key, *value)); });
    return all;
  }

  std::optional<value_t> get_key(const key_t &key) override {
    auto it = sources_.find(key.first);
    if (it == sources_.end())
      return std::nullopt;
    return it->second->map_->get_key(key.second);
  }

  void read_all(const std::function<void(const key_t &, const value_t *)> &fn) override {
    for (const auto &pair : sources_) {
      const key1_t &key1 = pair.first;
      pair.second->map_->read_all([&](const key2_t &key2, const value_t *value) { fn(key_t(key1, key2), value); });
    }
  }

  void read_key(const key_t &key, const std::function<void(const value_t *)> &fn) override {
    auto it = sources_.find(key.first);
    if (it == sources_.end()) {
      fn(nullptr);
      return;
    }
    it->second->map_->read_key(key.second, fn);
  }

  rwi_lock_assertion_t *get_lock() override { return &lock_; }

 private:
  std::map<key1_t, source_t *> sources_;
  rwi_lock_assertion_t lock_;
};
