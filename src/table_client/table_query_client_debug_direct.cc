// The table query client's debug-direct read: this server's own stores of the table, read on their threads under
// the table's entry in the manager of all tables, with no routing and no other server, however stale they are.

#include <vector>

#include "contract/cpu_sharding.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/pmap.hpp"
#include "runtime/threading.hpp"
#include "store/store_view.hpp"
#include "table_client/table_query_client.hpp"
#include "table_manager/multi_table_manager.hpp"

void table_query_client_t::dispatch_debug_direct_read(const read_t &read, read_response_t *response,
                                                      const signal_t *interruptor) {
  // In the order the CPU shards answer.
  std::vector<read_response_t> responses;
  {
    const threadnum_t manager_thread = multi_table_manager_->home_thread();
    cross_thread_signal_t manager_interruptor(interruptor, manager_thread);
    on_thread_t on_manager_thread(manager_thread);
    multi_table_manager_->visit_table(
        table_id_, &manager_interruptor, access_t::read, [&](multistore_ptr_t *multistore, table_manager_t *) {
          if (multistore == nullptr)
            throw cannot_perform_query_exc_t(no_local_data_message, query_state_t::FAILED);
          pmap(CPU_SHARD_COUNT, [&](int64_t shard) {
            read_t sharded_read;
            if (!read.shard(get_cpu_shard_region(static_cast<int>(shard)), &sharded_read))
              return;
            store_view_t *store = multistore->get_cpu_sharded_store(static_cast<size_t>(shard));
            read_response_t shard_response;
            try {
              cross_thread_signal_t store_interruptor(&manager_interruptor, store->home_thread());
              on_thread_t on_store_thread(store->home_thread());
              read_token_t token;
              store->take_read_token(&token);
              store->read(sharded_read, &shard_response, &token, &store_interruptor);
            } catch (const interrupted_exc_t &) {
              // The caller's interruption is thrown once every shard has ended.
              return;
            }
            responses.push_back(std::move(shard_response));
          });
        });
  }
  if (interruptor != nullptr && interruptor->is_pulsed())
    throw interrupted_exc_t();
  read.unshard(responses.data(), responses.size(), response, ctx_, interruptor);
}
