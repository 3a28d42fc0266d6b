// The wipe of a region this server no longer replicates.
#include "clustering/table_contract/executor/erase_execution.hpp"

#include <string.h>

#include "arch/runtime/coroutines.hpp"
#include "concurrency/cross_thread_signal.hpp"
#include "concurrency/interruptor.hpp"

namespace {

// The zero version in its in-memory form: the nil branch id and state timestamp 0.
constexpr size_t ZERO_VERSION_SIZE = 24;

binary_blob_t zero_version_blob() {
  char bytes[ZERO_VERSION_SIZE];
  memset(bytes, 0, sizeof(bytes));
  return binary_blob_t(bytes, sizeof(bytes));
}

}  // namespace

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
      store->wipe_region(zero_version_blob(), region, write_durability_t::hard, &interruptor_on_store);
    } catch (const interrupted_exc_t &) {
    }
  }
  params->enable_gc(nil_uuid());
}
