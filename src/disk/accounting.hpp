#pragma once
// The fair-queuing stage of the disk stack. Every action is charged to an I/O account; each account has a priority
// (its shares in a weighted round robin over the accounts) and an optional limit on how many of its actions may be
// below this stage at once. Actions over the limit wait in their account, admitted ones wait in the account's
// queue for their turn, and the stage below pops them in round-robin order.

#include <stdint.h>

#include <functional>
#include <memory>

#include "base/containers/intrusive_list.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/queue/unlimited_fifo.hpp"
#include "core/concurrency/semaphore.hpp"
#include "disk/accounting_queue.hpp"
#include "disk/backend_stats.hpp"
#include "disk/casting_producer.hpp"

class lazy_disk_account_t;

class accounting_diskmgr_action_t : public stats_diskmgr_2_action_t,
                                    public intrusive_list_node_t<accounting_diskmgr_action_t> {
 public:
  lazy_disk_account_t *account = nullptr;
  // Held while the action is in this stage or below it.
  auto_drainer_t::lock_t drain_lock;
};

class accounting_diskmgr_t : public home_thread_mixin_t {
 public:
  explicit accounting_diskmgr_t(int32_t batch_factor);
  // Every account must have been destroyed; waits until their working parts are gone.
  ~accounting_diskmgr_t();
  accounting_diskmgr_t(const accounting_diskmgr_t &) = delete;
  accounting_diskmgr_t &operator=(const accounting_diskmgr_t &) = delete;

  // From the stage above: queues the action under its account.
  void submit(accounting_diskmgr_action_t *action);
  // From the stage below: the action is finished; its account may admit the next one.
  void done(stats_diskmgr_2_action_t *action);

  // Deletes the account in a coroutine of its own, which waits for the account's outstanding actions; this stage
  // is not destroyed before that coroutine has ended.
  void destroy_account_later(lazy_disk_account_t *account);

  std::function<void(accounting_diskmgr_action_t *)> done_fun;
  // What the stage below pops.
  passive_producer_t<stats_diskmgr_2_action_t *> *const producer;

 private:
  friend class lazy_disk_account_t;
  friend class accounting_diskmgr_eager_account_t;

  accounting_queue_t<accounting_diskmgr_action_t *> queue_;
  casting_passive_producer_t<stats_diskmgr_2_action_t *, accounting_diskmgr_action_t *> caster_;
  auto_drainer_t drainer_;
};

// The working part of an account, built on the stack's home thread at first use.
class accounting_diskmgr_eager_account_t : private semaphore_available_callback_t {
 public:
  accounting_diskmgr_eager_account_t(accounting_diskmgr_t *parent, int32_t priority,
                                     int32_t outstanding_requests_limit);
  ~accounting_diskmgr_eager_account_t() override;
  accounting_diskmgr_eager_account_t(const accounting_diskmgr_eager_account_t &) = delete;
  accounting_diskmgr_eager_account_t &operator=(const accounting_diskmgr_eager_account_t &) = delete;

  // Admits the action now when the limit has room, else once an earlier one is done.
  void submit(accounting_diskmgr_action_t *action);
  // One of this account's actions is done.
  void release();

 private:
  void on_semaphore_available() override;
  bool empty() const { return waiting_.empty(); }

  intrusive_list_t<accounting_diskmgr_action_t> waiting_;
  unlimited_fifo_queue_t<accounting_diskmgr_action_t *, intrusive_list_t<accounting_diskmgr_action_t>> queue_;
  static_semaphore_t limiter_;
  accounting_queue_t<accounting_diskmgr_action_t *>::account_t account_;
  auto_drainer_t::lock_t parent_lock_;
};

// An I/O account as the file layer hands it out. It may be built on any thread; it comes alive on the stack's
// home thread when its first action arrives. A limit of -1 means unlimited.
class lazy_disk_account_t {
 public:
  lazy_disk_account_t(accounting_diskmgr_t *parent, int32_t priority, int32_t outstanding_requests_limit);
  // On the home thread, inside a coroutine while actions may be outstanding: waits until every action charged to
  // the account has passed done, then leaves the round robin.
  ~lazy_disk_account_t();
  lazy_disk_account_t(const lazy_disk_account_t &) = delete;
  lazy_disk_account_t &operator=(const lazy_disk_account_t &) = delete;

  void submit(accounting_diskmgr_action_t *action);

 private:
  friend class accounting_diskmgr_t;

  accounting_diskmgr_eager_account_t *get_eager();

  accounting_diskmgr_t *const parent_;
  const int32_t priority_;
  const int32_t outstanding_requests_limit_;
  std::unique_ptr<accounting_diskmgr_eager_account_t> eager_;
  std::unique_ptr<auto_drainer_t> drainer_;
};
