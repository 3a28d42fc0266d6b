#pragma once
// What the shard-store tests share: a store_t over a log store in the test directory (made new, or reopened from
// the file that is there), with its balancer and a statistics collection of its own, and one-call forms of the
// store's token-ordered operations.

#include <memory>
#include <string>

#include "runtime/coroutines.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/uuid.hpp"
#include "perfmon/core.hpp"
#include "query/auth_view_test_util.hpp"
#include "store/btree_store.hpp"
#include "query/context.hpp"
#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "rpc/mailbox_node.hpp"
#include "btree/sindex_block.hpp"
#include "buffer_cache/alt.hpp"

namespace shard_store_test {

// The file the store lives in, in the test directory.
inline const char *const STORE_FILE_NAME = "store_data";

struct store_options_t {
  bool create = true;
  update_sindexes_t update_sindexes = update_sindexes_t::UPDATE;
  query_context_t *ctx = nullptr;
  region_t region = region_t::universe();
  // A merger over the log store, as the server runs it.
  bool with_merger = false;
  // The store's file in the test directory, for tests that keep several stores.
  std::string file_name = STORE_FILE_NAME;
};

class store_env_t : public cache_test::store_and_balancer_t {
 public:
  store_env_t(serializer_test::disk_env_t *env, const store_options_t &options = store_options_t())
      : cache_test::store_and_balancer_t(env, cache_options(options)),
        store_(new store_t(options.region, serializer(), balancer(), "shard_0", options.create, &stats_,
                           options.ctx, env->io(), base_path_t(env->dir()), generate_uuid(),
                           options.update_sindexes)) {}
  ~store_env_t() { store_.reset(); }

  store_t *store() const { return store_.get(); }
  perfmon_collection_t *stats() { return &stats_; }

  region_map_t<binary_blob_t> read_metainfo(const region_t &region) {
    read_token_t token;
    store_->take_read_token(&token);
    return store_->read_metainfo(order_token_t(), &token, region, &never_);
  }

  void write_metainfo(const region_map_t<binary_blob_t> &metainfo,
                      write_durability_t durability = write_durability_t::soft) {
    write_token_t token;
    store_->take_write_token(&token);
    store_->write_metainfo(metainfo, order_token_t(), &token, durability, &never_);
  }

  void read(const read_t &r, read_response_t *response) {
    read_token_t token;
    store_->take_read_token(&token);
    store_->read(r, response, &token, &never_);
  }

  // A write that leaves the metainfo as it is (an empty map changes nothing).
  void write(const write_t &w, write_response_t *response, write_durability_t durability = write_durability_t::soft,
             uint64_t timestamp = 1) {
    write_token_t token;
    store_->take_write_token(&token);
    store_->write(region_map_t<binary_blob_t>(), w, response, durability, state_timestamp_t{timestamp},
                  order_token_t(), &token, &never_);
  }

  const signal_t *never() const { return &never_; }

  // Every entry of the secondary-index block, read in token order, or at once without a token.
  secondary_index_map_t sindex_entries(bool in_token_order = true) {
    read_token_t token;
    if (in_token_order)
      store_->take_read_token(&token);
    std::unique_ptr<txn_t> txn;
    std::unique_ptr<real_superblock_t> superblock;
    store_->open_superblock_for_read(&token, &txn, &superblock, &never_, false);
    buf_lock_t sindex_block(superblock->expose_buf(), superblock->get_sindex_block_id(), access_t::read);
    secondary_index_map_t out;
    read_secondary_indexes(&sindex_block, &out);
    return out;
  }

 private:
  static cache_test::cache_options_t cache_options(const store_options_t &options) {
    cache_test::cache_options_t out;
    out.create = options.create;
    out.file_name = options.file_name;
    out.with_merger = options.with_merger;
    return out;
  }

  perfmon_collection_t stats_;
  cond_t never_;
  std::unique_ptr<store_t> store_;
};

// A store whose query context has the mailbox manager of a running test node, which its changefeed servers send
// through (to mailboxes of the same node, over its loopback connection).
class store_with_context_t {
 public:
  explicit store_with_context_t(serializer_test::disk_env_t *env)
      : view_(std::make_shared<test_support::fixed_auth_view_t>()),
        ctx_(nullptr, &node_.mailbox, nullptr, view_, &parent_, ""),
        env_(env, options(&ctx_)) {}

  store_env_t *env() { return &env_; }
  store_t *store() { return env_.store(); }
  mailbox_manager_t *mailbox_manager() { return &node_.mailbox; }
  rpc_test::mailbox_node_t *node() { return &node_; }

 private:
  static store_options_t options(query_context_t *ctx) {
    store_options_t out;
    out.ctx = ctx;
    return out;
  }

  rpc_test::mailbox_node_t node_;
  perfmon_collection_t parent_;
  std::shared_ptr<test_support::fixed_auth_view_t> view_;
  query_context_t ctx_;
  store_env_t env_;
};

// Lets the store's coroutines run until the condition holds, for at most many turns of the event loop; whether it
// holds.
template <class cond_fn_t>
bool yield_until(const cond_fn_t &cond) {
  for (int i = 0; i < 200000 && !cond(); ++i) coro_t::yield();
  return cond();
}

// Whether the index is listed as ready.
inline bool index_ready(store_env_t *s, const std::string &name) {
  const auto list = s->store()->sindex_list(s->never());
  const auto it = list.find(name);
  return it != list.end() && it->second.second.ready;
}

// An index of every row under one value (for a multi index, under each element of an array value).
inline sindex_definition_t constant_index(const ql::datum_t &value, bool multi = false) {
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  sindex_definition_t definition;
  definition.func = ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.expr(value)).root_term()));
  definition.func_version = quql_version_t::LATEST;
  definition.multi = multi ? sindex_multi_bool_t::MULTI : sindex_multi_bool_t::SINGLE;
  return definition;
}

inline binary_blob_t blob(const std::string &s) { return binary_blob_t(s.data(), s.size()); }

inline std::string blob_text(const binary_blob_t &b) {
  return std::string(static_cast<const char *>(b.data()), b.size());
}

}  // namespace shard_store_test

// The name the range-read tests use for this fixture (the backfill tests' fixture is store_background_test).
namespace store_test = shard_store_test;
