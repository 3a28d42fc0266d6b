// The wipe of a region this server no longer replicates.
#include "contract/executor/erase_execution.hpp"

#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/interruptor.hpp"
#include "replication/version_blob.hpp"
#include "runtime/coroutines.hpp"

// Wipes the region on the store's thread in a spawned coroutine, then comes back to the home
// thread to release branch history. Later contract updates change nothing.
erase_execution_t::erase_execution_t(const context_t *c, params_t *p, const contract_id_t &, const table_raft_state_t &)
    : execution_t(c, p) {
  auto_drainer_t::lock_t keepalive(&drainer);
  coro_t::spawn_sometime([this, keepalive]() { run(keepalive); });
}

void erase_execution_t::update_contract(const contract_id_t &, const table_raft_state_t &) {}

void erase_execution_t::run(auto_drainer_t::lock_t keepalive) {
  {
    cross_thread_signal_t interruptor_on_store(keepalive.get_drain_signal(), store->home_thread());
    on_thread_t thread_switcher(store->home_thread());
    try {
      store->wipe_region(version_to_blob(version_t::zero()), region, write_durability_t::hard, &interruptor_on_store);
    } catch (const interrupted_exc_t &) {
    }
  }
  // Reached after an interrupted wipe too. The inner scope has ended, so this is the home thread
  // again, which the executor's enable_gc checks for.
  params->enable_gc(nil_uuid());
}
