// The secondary-index syncer: its update passes over the stores and its status query.

#include "table_manager/sindex_syncer.hpp"

#include <stdint.h>

#include <limits>

#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/initial_call.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/pmap.hpp"
#include "runtime/threading.hpp"

namespace {

// The store's indexes by name, with their definitions, listed on the store's home thread.
std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> list_on_home_thread(
    store_t *store, const signal_t *interruptor) {
  // The signal is set up before the thread switch and, by reverse destruction, goes away after the
  // switch back, so both happen on the calling thread.
  cross_thread_signal_t store_interruptor(interruptor, store->home_thread());
  on_thread_t thread_switcher(store->home_thread());
  return store->sindex_list(&store_interruptor);
}

}  // namespace

// With existing {a: D1, b: D2} and wanted {b: D1, c: D2}, both a and b first land in to_drop; then
// b takes over a, c takes over b, and the result is the renames a to b and b to c with nothing
// dropped or created.
sindex_changes_t plan_sindex_changes(const std::map<std::string, sindex_definition_t> &existing,
                                     const std::map<std::string, sindex_definition_t> &wanted) {
  sindex_changes_t changes;
  for (const auto &[name, definition] : existing) {
    const auto it = wanted.find(name);
    // A name that is still wanted but with another definition counts as droppable too, which lets
    // its old index be renamed to serve some other wanted name.
    if (it == wanted.end() || !(it->second == definition)) {
      changes.to_drop.insert(name);
    }
  }
  for (const auto &[name, definition] : wanted) {
    const auto it = existing.find(name);
    if (it != existing.end() && it->second == definition) {
      continue;
    }
    bool renamed = false;
    for (auto drop = changes.to_drop.begin(); drop != changes.to_drop.end(); ++drop) {
      // at() cannot fail here, since to_drop holds only names taken from existing.
      if (existing.at(*drop) == definition) {
        changes.to_rename[*drop] = name;
        // Erasing ends the validity of the iterator, so the rename is recorded before it and the
        // loop is left right after it. It also keeps one old index from serving two wanted names.
        changes.to_drop.erase(drop);
        renamed = true;
        break;
      }
    }
    if (!renamed) {
      changes.to_create[name] = definition;
    }
  }
  return changes;
}

sindex_syncer_t::sindex_syncer_t(std::vector<store_t *> stores, watchable_t<table_config_t> *table_config)
    : stores_(std::move(stores)),
      table_config_(table_config->clone()),
      update_pump_([this](const signal_t *interruptor) { sync_sindexes(interruptor); }, 1),
      config_subs_([this]() { update_pump_.notify(); }, table_config_.get(), initial_call_t::NO) {
  // The subscription makes no initial call, so the first pass has to be requested here.
  update_pump_.notify();
}

void sindex_syncer_t::sync_sindexes(const signal_t *interruptor) {
  std::map<std::string, sindex_definition_t> wanted;
  // Copied once, so that every store in this pass is planned against the same configuration; a
  // change that arrives meanwhile notifies the pump again.
  table_config_->apply_read([&](const table_config_t *config) { wanted = config->sindexes; });

  for (store_t *store : stores_) {
    // Stores already handled keep their changes when a pass stops here. Each pass plans from what
    // the store lists, so a later one needs no record of how far this one got.
    if (interruptor->is_pulsed()) {
      throw interrupted_exc_t();
    }
    cross_thread_signal_t store_interruptor(interruptor, store->home_thread());
    on_thread_t thread_switcher(store->home_thread());

    std::map<std::string, sindex_definition_t> existing;
    for (const auto &[name, listed] : store->sindex_list(&store_interruptor)) {
      existing.emplace(name, listed.first);
    }
    const sindex_changes_t changes = plan_sindex_changes(existing, wanted);
    // Drops come first because they free names: an index a whose definition changed, with no
    // rename involved, is in both to_drop and to_create, and creating it needs the old a gone.
    for (const std::string &name : changes.to_drop) {
      store->sindex_drop(name, &store_interruptor);
    }
    if (!changes.to_rename.empty()) {
      // Given as one batch because a name can be both source and target: with a to b and b to c,
      // renaming a first on its own would meet the b that has not moved yet.
      store->sindex_rename_batch(changes.to_rename, &store_interruptor);
    }
    for (const auto &[name, definition] : changes.to_create) {
      store->sindex_create(name, definition, &store_interruptor);
    }
  }
}

std::map<std::string, std::pair<sindex_definition_t, sindex_build_status_t>> sindex_syncer_t::collect_status(
    const signal_t *interruptor) {
  std::map<std::string, std::pair<sindex_definition_t, sindex_build_status_t>> result;
  table_config_->apply_read([&](const table_config_t *config) {
    for (const auto &[name, definition] : config->sindexes) {
      sindex_build_status_t initial;
      // Starting values for the fold over the stores: ready until a store says otherwise, and a
      // start time that no recorded one exceeds.
      initial.ready = true;
      initial.start_time = std::numeric_limits<uint64_t>::max();
      // Judged from the definition alone, without asking a store: an older function version
      // matters only if the function is more than a simple selector.
      initial.outdated = definition.func_version != quql_version_t::LATEST && !definition.func.is_simple_selector();
      result.emplace(name, std::make_pair(definition, initial));
    }
  });

  // The tasks run in coroutines of their own, which an exception must not leave; an interruption is thrown once
  // all of them have returned.
  bool interrupted = false;
  // One task per store. Each listing runs on the store's thread, but the task is back on its
  // starting thread when it merges into result.
  pmap(stores_.size(), [&](int64_t i) {
    std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> listed;
    try {
      listed = list_on_home_thread(stores_[i], interruptor);
    } catch (const interrupted_exc_t &) {
      interrupted = true;
      return;
    }
    for (auto &[name, entry] : result) {
      const auto it = listed.find(name);
      // Such a store adds nothing to processed or total, so the progress figures cover only the
      // stores that hold the index as configured.
      if (it == listed.end() || !(it->second.first == entry.first)) {
        entry.second.ready = false;
        continue;
      }
      const sindex_status_t &store_status = it->second.second;
      sindex_build_status_t status;
      status.processed = store_status.progress_numerator;
      status.total = store_status.progress_denominator;
      status.ready = store_status.ready;
      // A start time of -1 (none recorded) is the greatest of all.
      status.start_time = static_cast<uint64_t>(store_status.start_time);
      entry.second.accumulate(status);
    }
  });
  // A pulse that came after the last listing finished counts as well.
  if (interrupted || interruptor->is_pulsed()) {
    throw interrupted_exc_t();
  }
  return result;
}
