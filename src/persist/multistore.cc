// Opening, creating and closing a hosted table's data file with its eight stores.

#include "persist/multistore.hpp"

#include "base/containers/printf_buffer.hpp"
#include "contract/cpu_sharding.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/pmap.hpp"
#include "replication/version_blob.hpp"
#include "serializer/file_opener.hpp"
#include "serializer/log/log_serializer.hpp"
#include "serializer/log/static_config.hpp"
#include "serializer/merger.hpp"
#include "serializer/translator.hpp"
#include "store/btree_store.hpp"

namespace {

// Builds a table's storage from the file upwards and takes it down in the other direction. The
// constructor enters the object in the live map, opens the file, block store and multiplexer on
// the serializer's thread, then builds the stores in parallel, each on its assigned thread; a new
// file gets its permanent path last. The destructor waits for users who hold the drainer before it
// closes the stores and what lies below them. Both switch threads by saved numbers, so the thread
// allocations can be given back first.
constexpr uint64_t TABLE_FILE_BLOCK_SIZE = 4096;
// An extent holds 512 blocks (2097152 / 4096). Both sizes are passed on only when a file is
// created.
constexpr uint64_t TABLE_FILE_EXTENT_SIZE = 2097152;

std::vector<threadnum_t> threads_of(const std::vector<std::unique_ptr<thread_allocation_t>> &allocations) {
  std::vector<threadnum_t> out;
  for (const auto &allocation : allocations) out.push_back(allocation->get_thread());
  return out;
}

}  // namespace

real_multistore_ptr_t::real_multistore_ptr_t(
    const uuid_u &table_id, const std::string &path, bool create,
    std::unique_ptr<real_branch_history_manager_t> history_manager, const base_path_t &base_path,
    disk_io_service_t *io_backender, cache_balancer_t *cache_balancer, query_context_t *query_context,
    perfmon_collection_t *perfmons, std::unique_ptr<thread_allocation_t> serializer_thread,
    std::vector<std::unique_ptr<thread_allocation_t>> store_threads, live_map_t *live_multistores)
    : history_manager_(std::move(history_manager)),
      stores_(CPU_SHARDING_FACTOR),
      serializer_thread_(std::move(serializer_thread)),
      store_threads_(std::move(store_threads)),
      serializer_threadnum_(serializer_thread_->get_thread()),
      store_threadnums_(threads_of(store_threads_)),
      live_multistores_(live_multistores),
      registration_(live_multistores->emplace(table_id, std::make_pair(this, drainer_.lock())).first) {
  // emplace leaves an existing entry alone, so a second multistore of the same table finds the
  // other object's pointer here and stops.
  guarantee(registration_->second.first == this, "value to be inserted already exists. don't do that.");
  guarantee(store_threadnums_.size() == CPU_SHARDING_FACTOR);

  {
    on_thread_t serializer_thread_switch(serializer_threadnum_);
    file_opener_ = std::make_unique<filepath_file_opener_t>(path, io_backender);
    if (create) {
      log_serializer_t::create(file_opener_.get(),
                               log_serializer_on_disk_static_config_t{TABLE_FILE_BLOCK_SIZE, TABLE_FILE_EXTENT_SIZE});
    }
    serializer_ = std::make_unique<merger_serializer_t>(
        std::make_unique<log_serializer_t>(log_serializer_dynamic_config_t(), file_opener_.get(), perfmons),
        TABLE_FILE_MAX_ACTIVE_INDEX_WRITES);
    const std::vector<serializer_t *> underlying = {serializer_.get()};
    if (create) serializer_multiplexer_t::create(underlying, CPU_SHARDING_FACTOR);
    multiplexer_ = std::make_unique<serializer_multiplexer_t>(underlying);
  }

  pmap(CPU_SHARDING_FACTOR, [&](int64_t i) {
    on_thread_t store_thread_switch(store_threadnums_[i]);
    stores_[i] = std::make_unique<store_t>(get_cpu_shard_region(i), multiplexer_->proxies[i], cache_balancer,
                                           strprintf("shard_%d", static_cast<int>(i)), create, perfmons,
                                           query_context, io_backender, base_path, table_id,
                                           update_sindexes_t::UPDATE);
    if (create) {
      // Never pulsed, so the first metainfo write cannot be interrupted.
      cond_t never;
      write_token_t token;
      stores_[i]->take_write_token(&token);
      stores_[i]->write_metainfo(version_metainfo(region_t::universe(), version_t::zero()), order_token_t(),
                                 &token, write_durability_t::hard, &never);
    }
  });

  // Comes last, once every store has written its metainfo with hard durability, so a half-built
  // file does not appear under the permanent path.
  if (create) {
    on_thread_t serializer_thread_switch(serializer_threadnum_);
    file_opener_->promote_to_permanent_path();
  }
}

real_multistore_ptr_t::~real_multistore_ptr_t() {
  serializer_thread_.reset();
  store_threads_.clear();
  // The map entry holds a lock on the drainer, so it must be erased before drain(), which would
  // otherwise wait for it forever.
  live_multistores_->erase(registration_);
  drainer_.drain();

  // Stores go before the multiplexer, whose proxies they were built on.
  pmap(CPU_SHARDING_FACTOR, [&](int64_t i) {
    on_thread_t store_thread_switch(store_threadnums_[i]);
    stores_[i].reset();
  });
  // Taken down in the reverse of the order built, since each object was given a pointer to the one
  // below it.
  if (serializer_ != nullptr) {
    on_thread_t serializer_thread_switch(serializer_threadnum_);
    multiplexer_.reset();
    serializer_.reset();
    file_opener_.reset();
  }
  history_manager_.reset();
}

store_view_t *real_multistore_ptr_t::get_cpu_sharded_store(size_t i) { return get_shard_store(i); }

store_t *real_multistore_ptr_t::get_shard_store(size_t i) {
  guarantee(i < CPU_SHARDING_FACTOR);
  return stores_[i].get();
}

serializer_t *real_multistore_ptr_t::serializer() const { return serializer_.get(); }
