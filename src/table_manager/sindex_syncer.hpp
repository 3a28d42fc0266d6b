#pragma once
// Keeps the secondary indexes of a table's stores in line with the table's committed configuration: indexes the
// configuration no longer wants are dropped, an index wanted under another name is renamed rather than rebuilt, and
// missing indexes are created. Also reports, for every configured index, how far it is built over all stores.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/publisher.hpp"
#include "core/concurrency/pump_coro.hpp"
#include "core/concurrency/signal.hpp"
#include "core/concurrency/watchable.hpp"
#include "datum/sindex_build_status.hpp"
#include "store/btree_store.hpp"
#include "table_config/table_metadata.hpp"

class sindex_syncer_t {
 public:
  // The stores are the table's stores, one per CPU shard, each worked on its own home thread; they outlive the
  // syncer. Built on the home thread, where a first pass is requested at once.
  sindex_syncer_t(std::vector<store_t *> stores, watchable_t<table_config_t> *table_config);
  sindex_syncer_t(const sindex_syncer_t &) = delete;
  sindex_syncer_t &operator=(const sindex_syncer_t &) = delete;

  // For every index of the current configuration, its definition and its status summed over the stores; an index
  // that a store lacks or holds with another definition is not ready. Throws interrupted_exc_t.
  std::map<std::string, std::pair<sindex_definition_t, sindex_build_status_t>> collect_status(
      const signal_t *interruptor);

 private:
  // One pass over the stores, one after the other. Throws interrupted_exc_t, which the pump absorbs.
  void sync_sindexes(const signal_t *interruptor);

  std::vector<store_t *> stores_;
  std::unique_ptr<watchable_t<table_config_t>> table_config_;
  pump_coro_t update_pump_;
  watchable_subscription_t config_subs_;
};

// What one store must do to hold exactly the wanted indexes, given the indexes it lists: drop, then rename (all at
// once, old name to new name), then create.
struct sindex_changes_t {
  std::set<std::string> to_drop;
  std::map<std::string, std::string> to_rename;
  std::map<std::string, sindex_definition_t> to_create;
};

// An index wanted under a name the store has with the same definition stays; otherwise the first (in name order) of
// the indexes to be dropped that has the wanted definition is renamed to it, each at most once; otherwise it is
// created.
sindex_changes_t plan_sindex_changes(const std::map<std::string, sindex_definition_t> &existing,
                                     const std::map<std::string, sindex_definition_t> &wanted);
