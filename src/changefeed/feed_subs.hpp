#pragma once
// The subscriptions a feed files: a point subscription watches one row by its primary key and starts from that
// row's stamp and value; a range subscription is handed every change of the table, keeps what falls into its key
// or index range after the query's transformations, and starts from every shard's stamp; an empty one watches
// nothing and only hands out state documents.

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/containers/counted.hpp"
#include "btree/nodes/key_range.hpp"
#include "changefeed/flat_sub.hpp"
#include "core/uuid.hpp"
#include "datum/backtrace_id.hpp"
#include "query/changefeed/msg.hpp"
#include "query/changefeed_keyspec.hpp"
#include "query/transform.hpp"
#include "shard/read_ops.hpp"

class namespace_interface_t;

namespace ql {

class datum_stream_t;

namespace changefeed {

// What every flat subscription is made with, besides its own arguments.
struct sub_args_t {
  query_context_t *query_context;
  auth::user_context_t user_context;
  feed_t *feed;
  configured_limits_t limits;
  datum_t squash;
  bool include_states;
  bool include_types;
};

class point_sub_t : public flat_sub_t {
 public:
  // Registers with the feed under the key's primary-key bytes.
  point_sub_t(const sub_args_t &args, datum_t key);
  ~point_sub_t() override;

  int cfeed_type() const override { return 1; }
  counted_t<datum_stream_t> start_on_table(env_t *env, const std::string &table_name, namespace_interface_t *ns,
                                           const changefeed_client_addr_t &addr, counted_t<datum_stream_t> initial,
                                           std::unique_ptr<subscription_t> *self, backtrace_id_t bt) override;
  counted_t<datum_stream_t> start_on_system_table(const uuid_u &source, const std::string &primary_key_name,
                                                  const std::vector<datum_t> &rows, bool include_initial,
                                                  std::unique_ptr<subscription_t> *self, backtrace_id_t bt) override;

 protected:
  auto_drainer_t *own_drainer() override { return &drainer_; }
  bool has_el() override;
  datum_t take_queued() override;
  bool accept_stamp(const uuid_u &server, uint64_t stamp) override;

 private:
  const datum_t key_;
  const store_key_t pkey_;
  std::optional<change_val_t> initial_val_;
  // The smallest stamp of a change still taken.
  uint64_t stamp_ = 0;
  int state_ = 1;
  int last_sent_state_ = 0;
  bool include_initial_ = false;
  auto_drainer_t drainer_;
};

class splice_stream_t;

class range_sub_t : public flat_sub_t {
 public:
  // Registers with the feed. The query's transformations run in an environment of the subscription's own, which its
  // destruction interrupts.
  range_sub_t(const sub_args_t &args, env_t *query_env, keyspec_t::range_t spec);
  ~range_sub_t() override;

  int cfeed_type() const override { return 2; }
  counted_t<datum_stream_t> start_on_table(env_t *env, const std::string &table_name, namespace_interface_t *ns,
                                           const changefeed_client_addr_t &addr, counted_t<datum_stream_t> initial,
                                           std::unique_ptr<subscription_t> *self, backtrace_id_t bt) override;
  counted_t<datum_stream_t> start_on_system_table(const uuid_u &source, const std::string &primary_key_name,
                                                  const std::vector<datum_t> &rows, bool include_initial,
                                                  std::unique_ptr<subscription_t> *self, backtrace_id_t bt) override;

  // A change of the table: queued once per copy the subscription selects of each side, paired by index value.
  virtual void apply_change(const uuid_u &server_id, uint64_t stamp, const msg_t::change_t &change);

  uint64_t copies_of_primary_key(const store_key_t &pkey) const;
  uint64_t copies_of_index_value(const datum_t &val) const;
  // The document through the query's transformations; nothing when they drop it.
  std::optional<datum_t> transform(const datum_t &doc);
  const std::optional<std::string> &index_name() const { return spec_.sindex; }
  const std::map<uuid_u, uint64_t> &start_stamps() const { return start_stamps_; }
  const std::map<uuid_u, uint64_t> &stamps() const { return stamps_; }

 protected:
  // The splice reads the queue and the stamps while it catches up.
  friend class splice_stream_t;

  auto_drainer_t *own_drainer() override { return &drainer_; }
  bool has_el() override;
  datum_t take_queued() override;
  bool accept_stamp(const uuid_u &server, uint64_t stamp) override;

 private:
  std::unique_ptr<env_t> env_;
  std::vector<std::unique_ptr<op_t>> ops_;
  std::map<uuid_u, uint64_t> start_stamps_;
  // Per change server, the smallest stamp of a change still taken.
  std::map<uuid_u, uint64_t> stamps_;
  const keyspec_t::range_t spec_;
  std::optional<std::map<store_key_t, uint64_t>> store_key_counts_;
  std::optional<key_range_t> store_key_range_;
  int state_ = 2;
  int last_sent_state_ = 0;
  // The initial values of a system table, the last one first.
  std::vector<datum_t> artificial_initial_vals_;
  bool include_initial_ = false;
  auto_drainer_t drainer_;
};

class empty_sub_t : public flat_sub_t {
 public:
  explicit empty_sub_t(const sub_args_t &args);
  ~empty_sub_t() override;

  int cfeed_type() const override { return 2; }
  counted_t<datum_stream_t> start_on_table(env_t *env, const std::string &table_name, namespace_interface_t *ns,
                                           const changefeed_client_addr_t &addr, counted_t<datum_stream_t> initial,
                                           std::unique_ptr<subscription_t> *self, backtrace_id_t bt) override;
  counted_t<datum_stream_t> start_on_system_table(const uuid_u &source, const std::string &primary_key_name,
                                                  const std::vector<datum_t> &rows, bool include_initial,
                                                  std::unique_ptr<subscription_t> *self, backtrace_id_t bt) override;

 protected:
  auto_drainer_t *own_drainer() override { return &drainer_; }
  bool has_el() override;
  datum_t take_queued() override;
  bool accept_stamp(const uuid_u &server, uint64_t stamp) override;

 private:
  int state_ = 1;
  int last_sent_state_ = 0;
  bool include_initial_ = false;
  auto_drainer_t drainer_;
};

}  // namespace changefeed
}  // namespace ql
