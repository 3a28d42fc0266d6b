#pragma once
// Test helpers: the stores of a table's CPU shards, and executions of the executor's tests that record their making,
// updates and destruction as lines of text ("make secondary-2 11 primary 2 branch 0", "update primary-1 12",
// "destroy primary-1"), so that a test waits for the lines it expects; their params stay reachable by execution name
// for acks.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/timing.hpp"
#include "contract/cpu_sharding.hpp"
#include "contract/executor/execution_kinds.hpp"
#include "replication/replication_fixture.hpp"
#include "contract/executor/store_subview.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "base/containers/printf_buffer.hpp"
#include "store/store_exec_test_util.hpp"
#include "store/store_test_fixture.hpp"

namespace executor_test {

// The replicas, all voters, and the primary if any.
inline contract_t contract_of(const std::set<server_id_t> &replicas, std::optional<server_id_t> primary) {
  contract_t c;
  c.replicas = replicas;
  c.voters = replicas;
  if (primary)
    c.primary = contract_t::primary_t{*primary, std::nullopt};
  return c;
}

inline bool row_exists(shard_store_test::store_env_t *s, const std::string &key) {
  read_response_t response;
  s->read(shard_store_test::point_read(key), &response);
  return std::get<point_read_response_t>(response.response).data != ql::datum_t::null();
}

inline std::string region_text(const region_t &region) {
  printf_buffer_t buf;
  debug_print(&buf, region);
  return buf.c_str();
}

// The first byte of an id, which the tests' ids are told apart by.
inline std::string id_text(const uuid_u &id) {
  uuid_u copy = id;
  return std::to_string(static_cast<int>(copy.data()[0]));
}

// A store for each CPU shard, each in a file of its own, as a table has them on a server.
class cpu_shard_stores_t {
 public:
  // The files' names start with the prefix, so that several servers' stores share the test directory.
  explicit cpu_shard_stores_t(serializer_test::disk_env_t *env, const std::string &prefix = "") {
    for (int n = 0; n < CPU_SHARD_COUNT; ++n) {
      shard_store_test::store_options_t options;
      options.region = get_cpu_shard_region(n);
      options.file_name = prefix + strprintf("shard_%d", n);
      stores.push_back(std::make_unique<shard_store_test::store_env_t>(env, options));
      views.push_back(stores.back()->store());
    }
  }

  // The store of the key's CPU shard.
  shard_store_test::store_env_t *store_of(const std::string &key) {
    return stores[cpu_shard_of_hash(hash_store_key(shard_store_test::row_key(key)))].get();
  }

  std::vector<std::unique_ptr<shard_store_test::store_env_t>> stores;
  std::vector<store_view_t *> views;
};

class recorded_executions_t {
 public:
  void add(const std::string &line) {
    lines_.apply_atomic_op([&](std::vector<std::string> *lines) {
      lines->push_back(line);
      return true;
    });
  }

  // The lines recorded after the first `from`, once there are `count` of them (10 s at most).
  std::vector<std::string> wait_for(size_t from, size_t count) {
    signal_timer_t timeout(10000);
    try {
      lines_.get_watchable()->run_until_satisfied(
          [&](const std::vector<std::string> &lines) { return lines.size() >= from + count; }, &timeout);
    } catch (const interrupted_exc_t &) {
      ADD_FAILURE() << "timed out waiting for " << count << " lines";
    }
    std::vector<std::string> lines = lines_.get_watchable()->get();
    return std::vector<std::string>(lines.begin() + std::min(from, lines.size()), lines.end());
  }

  size_t size() { return lines_.get_watchable()->get().size(); }

  std::map<std::string, execution_t::params_t *> live;

  execution_kinds_t kinds();

 private:
  watchable_variable_t<std::vector<std::string>> lines_;
};

class recording_execution_t : public execution_t {
 public:
  recording_execution_t(const context_t *c, params_t *p, const contract_id_t &id, const std::string &details,
                        recorded_executions_t *recorded)
      : execution_t(c, p), name_(p->perfmon_name()), recorded_(recorded) {
    recorded_->live[name_] = p;
    recorded_->add("make " + name_ + " " + id_text(id) + details);
  }
  ~recording_execution_t() override {
    recorded_->live.erase(name_);
    recorded_->add("destroy " + name_);
  }
  void update_contract(const contract_id_t &id, const table_raft_state_t &) override {
    recorded_->add("update " + name_ + " " + id_text(id));
  }

 private:
  const std::string name_;
  recorded_executions_t *const recorded_;
};

inline execution_kinds_t recorded_executions_t::kinds() {
  return execution_kinds_t(
      [this](const execution_t::context_t *c, execution_t::params_t *p, const contract_id_t &id,
             const table_raft_state_t &) -> std::unique_ptr<execution_t> {
        return std::make_unique<recording_execution_t>(c, p, id, "", this);
      },
      [this](const execution_t::context_t *c, execution_t::params_t *p, const contract_id_t &id,
             const table_raft_state_t &state, const branch_id_t &branch) -> std::unique_ptr<execution_t> {
        const contract_t &contract = state.contracts.at(id).second;
        const std::string primary = contract.primary ? id_text(contract.primary->server.get_uuid()) : "none";
        return std::make_unique<recording_execution_t>(
            c, p, id, " primary " + primary + " branch " + id_text(branch), this);
      });
}

// A branch history in memory that records the sets of branches each collection removes.
class recording_history_t : public replication_test::memory_branch_history_manager_t {
 public:
  void perform_branch_gc(const std::set<branch_id_t> &branches) override {
    memory_branch_history_manager_t::perform_branch_gc(branches);
    collections.apply_atomic_op([&](std::vector<std::set<branch_id_t>> *c) {
      c->push_back(branches);
      return true;
    });
  }

  // Once there are `count` collections (10 s at most).
  std::vector<std::set<branch_id_t>> wait_for(size_t count) {
    signal_timer_t timeout(10000);
    try {
      collections.get_watchable()->run_until_satisfied(
          [&](const std::vector<std::set<branch_id_t>> &c) { return c.size() >= count; }, &timeout);
    } catch (const interrupted_exc_t &) {
      ADD_FAILURE() << "timed out waiting for " << count << " collections";
    }
    return collections.get_watchable()->get();
  }

  watchable_variable_t<std::vector<std::set<branch_id_t>>> collections;
};

// A view of a whole store that records each finished wipe: its region's debug text, the durability and the
// metainfo bytes as hex.
class wipe_recorder_t : public store_subview_t {
 public:
  explicit wipe_recorder_t(store_view_t *store) : store_subview_t(store, store->get_region()) {}

  void wipe_region(const binary_blob_t &zero_version, const region_t &subregion, write_durability_t durability,
                   const signal_t *interruptor) override {
    store_subview_t::wipe_region(zero_version, subregion, durability, interruptor);
    std::string hex;
    for (size_t i = 0; i < zero_version.size(); ++i)
      hex += strprintf("%02x", static_cast<const uint8_t *>(zero_version.data())[i]);
    std::string line = region_text(subregion) + " durability " +
                       std::to_string(static_cast<int>(durability)) + " " + hex;
    wipes.apply_atomic_op([&](std::vector<std::string> *w) {
      w->push_back(line);
      return true;
    });
  }

  // Once there are `count` wipes (10 s at most).
  std::vector<std::string> wait_for(size_t count) {
    signal_timer_t timeout(10000);
    try {
      wipes.get_watchable()->run_until_satisfied(
          [&](const std::vector<std::string> &w) { return w.size() >= count; }, &timeout);
    } catch (const interrupted_exc_t &) {
      ADD_FAILURE() << "timed out waiting for " << count << " wipes";
    }
    return wipes.get_watchable()->get();
  }

  watchable_variable_t<std::vector<std::string>> wipes;
};

// A view whose wipe lasts until it is interrupted; it tells the test's thread when the wipe has begun.
class endless_wipe_t : public store_subview_t {
 public:
  endless_wipe_t(store_view_t *store, threadnum_t test_thread)
      : store_subview_t(store, store->get_region()), test_thread_(test_thread) {}

  void wipe_region(const binary_blob_t &, const region_t &, write_durability_t, const signal_t *interruptor) override {
    {
      on_thread_t on_test_thread(test_thread_);
      begun.pulse();
    }
    cond_t never;
    try {
      wait_interruptible(&never, interruptor);
    } catch (const interrupted_exc_t &) {
      interrupted = true;
      throw;
    }
  }

  cond_t begun;
  std::atomic<bool> interrupted{false};

 private:
  const threadnum_t test_thread_;
};

}  // namespace executor_test
