// The per-thread caches of table query interfaces, and the coroutine that owns each cached interface: it builds
// the interface, keeps it while handles are held and during the idle time after the last one, and destroys it.

#include "table_client/namespace_interface_repository.hpp"

#include "base/errors.hpp"
#include "core/concurrency/cross_thread_watchable_map.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/watchable_map_transform.hpp"
#include "core/timing.hpp"
#include "runtime/coroutines.hpp"
#include "table_client/table_query_client.hpp"

namespace {

typedef std::pair<uuid_u, uuid_u> table_and_card_t;

// The cards of one table, keyed by (publisher's peer id, card id).
class table_directory_converter_t
    : public watchable_map_transform_t<std::pair<peer_id_t, table_and_card_t>, table_query_bcard_t,
                                       table_query_client_t::card_key_t, table_query_bcard_t> {
 public:
  table_directory_converter_t(namespace_repo_t::directory_t *directory, const uuid_u &table_id)
      : watchable_map_transform_t(directory), table_id_(table_id) {}

 private:
  bool key_1_to_2(const std::pair<peer_id_t, table_and_card_t> &key1,
                  table_query_client_t::card_key_t *key2_out) override {
    if (key1.second.first != table_id_)
      return false;
    *key2_out = std::make_pair(key1.first, key1.second.second);
    return true;
  }
  const table_query_bcard_t *value_1_to_2(const table_query_bcard_t *value1) override { return value1; }
  bool key_2_to_1(const table_query_client_t::card_key_t &key2,
                  std::pair<peer_id_t, table_and_card_t> *key1_out) override {
    *key1_out = std::make_pair(key2.first, std::make_pair(table_id_, key2.second));
    return true;
  }

  uuid_u table_id_;
};

class lifetime_timer_t : public namespace_repo_t::idle_timer_t {
 public:
  lifetime_timer_t() : timer_(namespace_repo_t::idle_lifetime_ms) {}
  const signal_t *expired() const override { return &timer_; }

 private:
  signal_timer_t timer_;
};

// Puts the condition in the entry's slot while it waits for the condition, interruptibly; the slot is empty again
// however the wait ends.
void wait_on_slot(cond_t **slot, cond_t *condition, const signal_t *interruptor) {
  *slot = condition;
  try {
    wait_interruptible(condition, interruptor);
  } catch (const interrupted_exc_t &) {
    *slot = nullptr;
    throw;
  }
  *slot = nullptr;
}

}  // namespace

void namespace_repo_t::namespace_cache_entry_t::add_ref() {
  ++ref_count;
  taken_in_idle_time = true;
}

void namespace_repo_t::namespace_cache_entry_t::release() {
  guarantee(ref_count > 0);
  if (--ref_count == 0 && pulse_when_ref_count_becomes_zero != nullptr)
    pulse_when_ref_count_becomes_zero->pulse_if_not_already_pulsed();
}

namespace_repo_t::namespace_repo_t(mailbox_manager_t *mailbox_manager, directory_t *directory,
                                   multi_table_manager_t *multi_table_manager, query_context_t *ctx,
                                   table_meta_client_t *table_meta_client, idle_timer_maker_t idle_timer_maker)
    : mailbox_manager_(mailbox_manager),
      directory_(directory),
      multi_table_manager_(multi_table_manager),
      ctx_(ctx),
      table_meta_client_(table_meta_client),
      idle_timer_maker_(idle_timer_maker ? std::move(idle_timer_maker) : []() -> std::unique_ptr<idle_timer_t> {
        return std::make_unique<lifetime_timer_t>();
      }) {
  guarantee(get_thread_id() == directory_->home_thread());
}

// The caches go after this body, each on its own thread, all at once; each drains its entries' coroutines.
namespace_repo_t::~namespace_repo_t() { guarantee(get_thread_id() == home_thread()); }

namespace_interface_access_t namespace_repo_t::get_namespace_interface(const uuid_u &table_id,
                                                                       const signal_t *interruptor) {
  namespace_cache_t *cache = namespace_caches_.get();
  auto it = cache->entries.find(table_id);
  if (it == cache->entries.end()) {
    it = cache->entries.emplace(table_id, std::make_unique<namespace_cache_entry_t>()).first;
    auto_drainer_t::lock_t keepalive(&cache->drainer);
    coro_t::spawn_later_ordered(
        [this, cache, table_id, keepalive]() { create_and_destroy_namespace_interface(cache, table_id, keepalive); });
  }
  namespace_cache_entry_t *entry = it->second.get();
  const signal_t *ready = entry->namespace_interface.get_ready_signal();
  if (ready->is_pulsed())
    return namespace_interface_access_t(entry->namespace_interface.assert_get_value(), entry, get_thread_id());
  // A request that waits for the interface holds a reference already: the interface is not idle once it is ready.
  entry->add_ref();
  try {
    wait_interruptible(ready, interruptor);
  } catch (const interrupted_exc_t &) {
    entry->release();
    throw;
  }
  namespace_interface_access_t access(entry->namespace_interface.assert_get_value(), entry, get_thread_id());
  entry->release();
  return access;
}

void namespace_repo_t::create_and_destroy_namespace_interface(namespace_cache_t *cache, const uuid_u &table_id,
                                                              auto_drainer_t::lock_t keepalive) {
  const threadnum_t thread = get_thread_id();
  namespace_cache_entry_t *cache_entry = cache->entries.find(table_id)->second.get();
  guarantee(!cache_entry->namespace_interface.get_ready_signal()->is_pulsed());

  // The view of the table's cards is built on the directory's thread and copied to this one.
  std::unique_ptr<table_directory_converter_t> converter;
  std::unique_ptr<cross_thread_watchable_map_var_t<table_query_client_t::card_key_t, table_query_bcard_t>> view;
  {
    on_thread_t thread_switcher(home_thread());
    converter = std::make_unique<table_directory_converter_t>(directory_, table_id);
    view = std::make_unique<cross_thread_watchable_map_var_t<table_query_client_t::card_key_t, table_query_bcard_t>>(
        converter.get(), thread);
  }

  auto client = std::make_unique<table_query_client_t>(table_id, mailbox_manager_, view->get_watchable(),
                                                       multi_table_manager_, ctx_, table_meta_client_);
  try {
    wait_interruptible(client->get_initial_ready_signal(), keepalive.get_drain_signal());
    cache_entry->namespace_interface.pulse(client.get());
    // Handles come and go without waking this coroutine; it looks at them once an idle time is over.
    for (;;) {
      // A handle may have been taken again before this coroutine ran.
      while (cache_entry->ref_count != 0) {
        cond_t ref_count_is_zero;
        wait_on_slot(&cache_entry->pulse_when_ref_count_becomes_zero, &ref_count_is_zero, keepalive.get_drain_signal());
      }
      cache_entry->taken_in_idle_time = false;
      {
        const std::unique_ptr<idle_timer_t> idle_timer = idle_timer_maker_();
        wait_interruptible(idle_timer->expired(), keepalive.get_drain_signal());
      }
      // Decided now, not when the timer rang: a handle taken in between keeps the interface.
      if (cache_entry->ref_count == 0 && !cache_entry->taken_in_idle_time)
        break;
    }
    guarantee(cache_entry->ref_count == 0);
  } catch (const interrupted_exc_t &) {
    // The cache is being destroyed: every handle must have been given back.
    guarantee(cache_entry->ref_count == 0);
  }

  // A later request finds no entry and builds a new interface.
  cache->entries.erase(table_id);
  client.reset();
  {
    on_thread_t thread_switcher(home_thread());
    view.reset();
    converter.reset();
  }
}
