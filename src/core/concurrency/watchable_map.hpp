#pragma once
// A watchable map: a keyed collection whose entries can be read and whose changes are followed key by key.
// Subscribers hear of each key that changes, with a pointer to its new value or null when it went away; an
// all-keys subscription hears of every key, a key subscription of one. Callbacks run synchronously inside the
// change, must not wait, and must not unlink or destroy an all-keys subscription of the map that calls them.
// A map, its subscriptions and every read and change live on the map's home thread.

#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "base/containers/intrusive_list.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/initial_call.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/rwi_lock_assertion.hpp"
#include "runtime/threading.hpp"

template <class key_t, class value_t>
class watchable_map_t : public home_thread_mixin_t {
 public:
  class all_keys_subscription_t : public intrusive_list_node_t<all_keys_subscription_t> {
   public:
    typedef std::function<void(const key_t &, const value_t *)> callback_t;

    // Links at the end of the map's list; with YES, hears at once of every present entry, in key order.
    all_keys_subscription_t(watchable_map_t *map, callback_t callback, initial_call_t initial_call)
        : callback_(std::move(callback)), map_(map) {
      rwi_lock_assertion_t::read_acq_t freeze(map->get_lock());
      map->all_subscriptions_.push_back(this);
      if (initial_call == initial_call_t::YES)
        map->read_all(callback_);
    }
    ~all_keys_subscription_t() { map_->all_subscriptions_.remove(this); }
    all_keys_subscription_t(const all_keys_subscription_t &) = delete;
    all_keys_subscription_t &operator=(const all_keys_subscription_t &) = delete;

   private:
    friend class watchable_map_t;
    callback_t callback_;
    watchable_map_t *map_;
  };

  class key_subscription_t {
   public:
    typedef std::function<void(const value_t *)> callback_t;

    // Hears only of changes of `key`; with YES, once at once of its present value (null when absent).
    key_subscription_t(watchable_map_t *map, const key_t &key, const callback_t &callback, initial_call_t initial_call)
        : map_(map) {
      rwi_lock_assertion_t::read_acq_t freeze(map->get_lock());
      entry_ = map->key_subscriptions_.insert(std::make_pair(key, callback));
      if (initial_call == initial_call_t::YES)
        map->read_key(key, entry_->second);
    }
    ~key_subscription_t() { map_->key_subscriptions_.erase(entry_); }
    key_subscription_t(const key_subscription_t &) = delete;
    key_subscription_t &operator=(const key_subscription_t &) = delete;

   private:
    watchable_map_t *map_;
    typename std::multimap<key_t, callback_t>::iterator entry_;
  };

  virtual std::map<key_t, value_t> get_all() = 0;
  // Empty when the key is absent.
  virtual std::optional<value_t> get_key(const key_t &key) = 0;
  // Calls `fn` once per entry, in key order, with pointers into the stored data.
  virtual void read_all(const std::function<void(const key_t &, const value_t *)> &fn) = 0;
  // Calls `fn` once with a pointer to the key's value, or null when it is absent.
  virtual void read_key(const key_t &key, const std::function<void(const value_t *)> &fn) = 0;
  // Every all-keys subscription must have left.
  virtual ~watchable_map_t() {}
  virtual rwi_lock_assertion_t *get_lock() = 0;

  // Returns once `predicate` holds for the key's value (null when absent), testing it now and after every change
  // of that key. Throws interrupted_exc_t when the interruptor is pulsed first.
  template <class predicate_t>
  void run_key_until_satisfied(const key_t &key, const predicate_t &predicate, const signal_t *interruptor) {
    cond_t satisfied;
    key_subscription_t subscription(
        this, key,
        [&](const value_t *value) {
          if (!satisfied.is_pulsed() && predicate(value))
            satisfied.pulse();
        },
        initial_call_t::YES);
    wait_interruptible(&satisfied, interruptor);
  }

  watchable_map_t(const watchable_map_t &) = delete;
  watchable_map_t &operator=(const watchable_map_t &) = delete;

 protected:
  watchable_map_t() = default;

  // Tells every all-keys subscription, oldest first, then every subscription of this key, in the order they were
  // made. `new_value` (null: the key went away) is valid only during the call.
  void notify_change(const key_t &key, const value_t *new_value) {
    rwi_lock_assertion_t::write_acq_t acq(get_lock());
    for (all_keys_subscription_t *s = all_subscriptions_.head(); s != nullptr; s = all_subscriptions_.next(s)) {
      s->callback_(key, new_value);
    }
    auto range = key_subscriptions_.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) it->second(new_value);
  }

 private:
  intrusive_list_t<all_keys_subscription_t> all_subscriptions_;
  std::multimap<key_t, typename key_subscription_t::callback_t> key_subscriptions_;
};
