#pragma once
// Copies a watchable map that lives on one thread (the input thread) into a watchable_map_var_t on another (the
// output thread). Changes of the input are collected as the latest change of each key; a pump delivers them one
// batch at a time, applying them to the output map in key order on the output thread. Built and destroyed on the
// input thread; destruction waits for a delivery in progress. flush(), on the input thread, waits until the copy
// holds every change made so far.

#include <map>
#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/initial_call.hpp"
#include "core/concurrency/pump_coro.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "runtime/thread_id.hpp"
#include "runtime/threading.hpp"

template <class key_t, class value_t>
class cross_thread_watchable_map_var_t {
 public:
  cross_thread_watchable_map_var_t(watchable_map_t<key_t, value_t> *input, threadnum_t output_thread)
      : input_thread_(get_thread_id()),
        output_thread_(output_thread),
        output_var_(input->get_all()),
        output_rethread_(&output_var_, output_thread),
        pump_([this](const signal_t *) { deliver(); }, 1),
        subscription_(
            input,
            [this](const key_t &key, const value_t *value) {
              if (value == nullptr) {
                pending_[key] = std::nullopt;
              } else {
                pending_[key] = *value;
              }
              pump_.notify();
            },
            initial_call_t::NO) {}
  cross_thread_watchable_map_var_t(const cross_thread_watchable_map_var_t &) = delete;
  cross_thread_watchable_map_var_t &operator=(const cross_thread_watchable_map_var_t &) = delete;

  // The copy, for use on the output thread only.
  watchable_map_t<key_t, value_t> *get_watchable() { return &output_var_; }

  // On the input thread: returns once every change of the input made before the call is in the copy.
  void flush() {
    guarantee(get_thread_id() == input_thread_);
    cond_t never;
    pump_.flush(&never);
  }

 private:
  // In the pump's coroutine, on the input thread.
  void deliver() {
    threadnum_t input_thread = input_thread_;
    guarantee(get_thread_id() == input_thread);
    std::map<key_t, std::optional<value_t>> changes;
    changes.swap(pending_);
    on_thread_t thread_switcher(output_thread_);
    for (const auto &change : changes) {
      if (change.second.has_value()) {
        output_var_.set_key(change.first, *change.second);
      } else {
        output_var_.delete_key(change.first);
      }
    }
  }

  threadnum_t input_thread_;
  threadnum_t output_thread_;
  // The latest change of each key not delivered yet; empty: the key was deleted.
  std::map<key_t, std::optional<value_t>> pending_;
  watchable_map_var_t<key_t, value_t> output_var_;
  home_thread_mixin_t::rethread_t output_rethread_;
  pump_coro_t pump_;
  // Last, so that no change reaches the pump once destruction has begun.
  typename watchable_map_t<key_t, value_t>::all_keys_subscription_t subscription_;
};
