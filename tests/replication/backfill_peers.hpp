#pragma once
// What the backfill tests share: two servers joined over loopback, each with a mailbox manager and a branch history,
// stores filled with rows (an index over them, deletions among them) at a version of a branch, a callback that ends
// sessions after a number of chunks and remembers where they ended, and a log writer that can be waited on.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "replication/backfillee.hpp"
#include "replication/backfiller.hpp"
#include "replication/memory_branch_history.hpp"
#include "replication/version_blob.hpp"
#include "rpc/test_cluster.hpp"
#include "store/store_background_fixture.hpp"
#include "store/store_exec_test_util.hpp"

namespace backfill_peers_test {

using branch_history_test::memory_branch_history_manager_t;
using store_background_test::row_doc;
using store_background_test::row_key;
using store_background_test::store_env_t;
typedef key_range_t::right_bound_t right_bound_t;

class server_t {
 public:
  server_t() : manager(&node.cluster, 'M') {}

  rpc_test::test_node_t node;
  mailbox_manager_t manager;
  memory_branch_history_manager_t history;
  std::optional<rpc_test::running_t> running;
};

// a serves, b receives.
class two_servers_t {
 public:
  two_servers_t() {
    a.running.emplace(&a.node);
    b.running.emplace(&b.node);
    b.node.join(a.node);
    rpc_test::wait_for_peer(&a.node.cluster, b.node.cluster.get_me());
    rpc_test::wait_for_peer(&b.node.cluster, a.node.cluster.get_me());
  }

  server_t a, b;
};

inline void write_versions(store_env_t *env, const region_map_t<version_t> &versions) {
  write_token_t token;
  env->store()->take_write_token(&token);
  cond_t never;
  env->store()->write_metainfo(from_version_map(versions), order_token_t(), &token, write_durability_t::hard, &never);
}

// A store whose rows were written by `puts` writes with timestamps 1 to puts, and a branch of the history that
// was born at the zero version and has reached them.
class source_t {
 public:
  source_t(serializer_test::disk_env_t *disk, memory_branch_history_manager_t *history, const std::string &file)
      : env(disk, file), branch(generate_uuid()) {
    branch_birth_certificate_t birth;
    birth.initial_timestamp = state_timestamp_t::zero();
    birth.origin = region_map_t<version_t>(region_t::universe(), version_t::zero());
    history->create_branch(branch, birth);
  }

  void put(int n, const ql::datum_t &doc) {
    env.put(row_key(n), doc);
    ++puts;
  }

  // The whole store at the branch's version of the last write.
  void commit_version() { write_versions(&env, region_map_t<version_t>(region_t::universe(), version())); }
  version_t version() const { return version_t(branch, state_timestamp_t{puts}); }

  store_env_t env;
  branch_id_t branch;
  uint64_t puts = 0;
};

// Rows 0 to n-1, some with documents out of line, every eleventh deleted again, and the index.
inline void fill(source_t *source, int n) {
  for (int i = 0; i < n; ++i) source->put(i, row_doc(i, i % 13, i % 9 == 0 ? 3000 : 180));
  for (int i = 0; i < n; i += 11) source->put(i, ql::datum_t());
  source->env.build_index("x");
  source->commit_version();
}

// An empty store at the zero version with the index.
inline void make_empty_target(store_env_t *target) {
  target->build_index("x");
  write_versions(target, region_map_t<version_t>(target->store()->get_region(), version_t::zero()));
}

// Same rows, same index entries, same versions.
inline void expect_same_contents(store_env_t *source, store_env_t *target) {
  store_background_test::expect_same_rows_and_index(source, target);
  EXPECT_EQ(to_version_map(source->metainfo()), to_version_map(target->metainfo()));
}

// A source of `rows` rows served by a backfiller on a, and an empty target on b.
class source_and_target_t {
 public:
  source_and_target_t(serializer_test::disk_env_t *disk, int rows)
      : source(disk, &servers.a.history, "source"),
        target(disk, "target") {
    fill(&source, rows);
    make_empty_target(&target);
    // After the fill, which reopens the store.
    backfiller = std::make_unique<backfiller_t>(&servers.a.manager, &servers.a.history, source.env.store());
  }

  two_servers_t servers;
  source_t source;
  store_env_t target;
  std::unique_ptr<backfiller_t> backfiller;
};

// Goes on for `chunks` chunks, then asks to stop; remembers how far the applied chunks reach.
class stopping_callback_t : public backfillee_t::callback_t {
 public:
  explicit stopping_callback_t(int _chunks) : chunks(_chunks) {}

  bool on_chunk_applied(const region_map_t<version_t> &chunk) override {
    EXPECT_EQ(threshold, right_bound_t(chunk.get_domain().inner.left));
    threshold = chunk.get_domain().inner.right;
    ++applied;
    if (pulse_at == applied && interruptor != nullptr)
      interruptor->pulse_if_not_already_pulsed();
    return applied % chunks != 0;
  }

  int chunks;
  int applied = 0;
  right_bound_t threshold{store_key_t()};
  // Pulsed when that many chunks are applied.
  int pulse_at = -1;
  cond_t *interruptor = nullptr;
};

// Collects what is logged on the thread and pulses a condition at the first line that holds a text.
class log_waiter_t : public thread_log_writer_t {
 public:
  explicit log_waiter_t(std::string text) : text_(std::move(text)), previous_(TLS_get_thread_log_writer()) {
    TLS_set_thread_log_writer(this);
  }
  ~log_waiter_t() override { TLS_set_thread_log_writer(previous_); }

  void take_log_message(log_level_t, std::string &&text) override {
    if (text.find(text_) != std::string::npos)
      logged.pulse_if_not_already_pulsed();
    lines.push_back(std::move(text));
  }

  cond_t logged;
  std::vector<std::string> lines;

 private:
  std::string text_;
  thread_log_writer_t *previous_;
};

// Small limits, so that a backfill of a few thousand rows takes many chunks of both kinds.
inline backfill_config_t small_config() {
  backfill_config_t config;
  config.item_queue_mem_size = 16 * 1024;
  config.item_chunk_mem_size = 4 * 1024;
  config.pre_item_queue_mem_size = 4 * 1024;
  config.pre_item_chunk_mem_size = 1024;
  return config;
}

}  // namespace backfill_peers_test
