#pragma once
// namespace_repo_t: the per-thread caches of table query interfaces. The first request for a table on a thread
// builds the table's query client there, over a view of the directory that holds only that table's cards; later
// requests on that thread share it while they hold their handles. An interface nobody holds is destroyed when an
// idle time of 60 seconds ends in which no handle was taken: taking and giving back a handle costs no more than
// a count, and the idle time that follows the last handle ends within two idle times of it.

#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/one_per_thread.hpp"
#include "core/concurrency/promise.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "core/uuid.hpp"
#include "query/namespace_interface_access.hpp"
#include "routing/table_query_bcard.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "runtime/threading.hpp"
#include "shard/namespace_interface.hpp"

class multi_table_manager_t;
class query_context_t;
class table_meta_client_t;

class namespace_repo_t : public home_thread_mixin_t {
 public:
  // (publisher's peer id, (table id, card id))
  typedef watchable_map_t<std::pair<peer_id_t, std::pair<uuid_u, uuid_u>>, table_query_bcard_t> directory_t;
  // How long an interface nobody holds is kept.
  static constexpr int64_t idle_lifetime_ms = 60 * 1000;
  // What ends an idle interface's life once its signal is pulsed; made, waited on and destroyed on the
  // interface's thread.
  class idle_timer_t {
   public:
    virtual ~idle_timer_t() = default;
    virtual const signal_t *expired() const = 0;
  };
  // The default makes a timer of idle_lifetime_ms.
  typedef std::function<std::unique_ptr<idle_timer_t>()> idle_timer_maker_t;

  // On the directory's thread, which becomes the home thread; builds a cache on every thread of the pool. The
  // multi-table manager, the query context and the metadata client are handed to every table query client.
  namespace_repo_t(mailbox_manager_t *mailbox_manager, directory_t *directory,
                   multi_table_manager_t *multi_table_manager, query_context_t *ctx,
                   table_meta_client_t *table_meta_client, idle_timer_maker_t idle_timer_maker = nullptr);
  // On the home thread, once every handle is gone; destroys every cached interface on its own thread.
  ~namespace_repo_t();
  namespace_repo_t(const namespace_repo_t &) = delete;
  namespace_repo_t &operator=(const namespace_repo_t &) = delete;

  // On any thread: the calling thread's interface of the table, once it is ready. Throws interrupted_exc_t when
  // the interruptor (not null) fires first; the interface is built on regardless and kept for later requests.
  namespace_interface_access_t get_namespace_interface(const uuid_u &table_id, const signal_t *interruptor);

 private:
  class namespace_cache_entry_t : public namespace_interface_access_t::ref_tracker_t {
   public:
    void add_ref() override;
    void release() override;

    promise_t<namespace_interface_t *> namespace_interface;
    int32_t ref_count = 0;
    // Set by every handle taken; the entry's coroutine clears it as an idle time starts.
    bool taken_in_idle_time = false;
    cond_t *pulse_when_ref_count_becomes_zero = nullptr;
  };

  class namespace_cache_t {
   public:
    std::map<uuid_u, std::unique_ptr<namespace_cache_entry_t>> entries;
    auto_drainer_t drainer;
  };

  void create_and_destroy_namespace_interface(namespace_cache_t *cache, const uuid_u &table_id,
                                              auto_drainer_t::lock_t keepalive);

  mailbox_manager_t *const mailbox_manager_;
  directory_t *const directory_;
  multi_table_manager_t *const multi_table_manager_;
  query_context_t *const ctx_;
  table_meta_client_t *const table_meta_client_;
  const idle_timer_maker_t idle_timer_maker_;

  one_per_thread_t<namespace_cache_t> namespace_caches_;
};
