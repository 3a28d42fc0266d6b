#pragma once
// table_query_client_t: the query interface of one table on one thread. It follows the table's query cards in its
// view of the directory, keeping one relationship per card (the card's region, a primary query client when the
// card has a primary, the direct query card when it has one) entered in a region map over the whole region space,
// so that a read or a write can be cut along the pieces of the live cards and each piece sent to the server that
// must run it: the piece's one primary for up-to-date reads and writes, one replica (this server's own first) for
// outdated reads. A read of one key goes to the one piece that holds the key. Debug-direct reads take no piece: they
// read this server's own stores of the table. The answers are merged into one; failures of pieces are folded into one
// refusal.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "core/uuid.hpp"
#include "region/region_map.hpp"
#include "routing/primary_query_client.hpp"
#include "routing/table_query_bcard.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "shard/namespace_interface.hpp"
#include "table_client/pieces_countdown.hpp"

class multi_table_manager_t;
class query_context_t;
class table_meta_client_t;

// The refusals of routing, each certainly without effect unless said otherwise.
inline constexpr const char *table_config_unavailable_message = "Failed to retrieve the table configuration";
inline constexpr const char *too_many_primaries_message = "too many primary replicas available";
inline constexpr const char *no_primary_message_format = "primary replica for shard %s not available";
inline constexpr const char *no_replica_message = "no replica is available";
inline constexpr const char *lost_contact_with_replica_message = "lost contact with replica";
inline constexpr const char *no_local_data_message =
    "This server does not have any data available for the given table.";
inline constexpr const char *no_sharding_scheme_message =
    "cannot compute sharding scheme because primary replicas are unavailable or duplicated";

class table_query_client_t : public namespace_interface_t {
 public:
  // (publisher's peer id, card id)
  typedef std::pair<peer_id_t, uuid_u> card_key_t;
  typedef watchable_map_t<card_key_t, table_query_bcard_t> directory_t;

  // On the thread of `directory`, where the client lives. Debug-direct reads visit the multi-table manager on its
  // home thread; the query context is the source of the permission checks and of the merges; the metadata client
  // gives the table's database. None is owned, and each must outlive the client.
  table_query_client_t(const uuid_u &table_id, mailbox_manager_t *mailbox_manager, directory_t *directory,
                       multi_table_manager_t *multi_table_manager, query_context_t *ctx,
                       table_meta_client_t *table_meta_client);
  // No operation may be running; returns once every relationship and its primary query client are gone.
  ~table_query_client_t() override;
  table_query_client_t(const table_query_client_t &) = delete;
  table_query_client_t &operator=(const table_query_client_t &) = delete;

  void read(const auth::user_context_t &user_context, const read_t &read, read_response_t *response,
            order_token_t order_token, const signal_t *interruptor) override;
  void write(const auth::user_context_t &user_context, const write_t &write, write_response_t *response,
             order_token_t order_token, const signal_t *interruptor) override;
  // The regions of the primaries, when they tile the whole region space exactly once.
  std::set<region_t> get_sharding_scheme() override;
  // Pulsed once every card present at construction has its relationship entered or has given up.
  const signal_t *get_initial_ready_signal() override { return &start_cond_; }
  // Probes the table with a dummy operation on the road of that level's operations.
  bool check_readiness(table_readiness_t readiness, const signal_t *interruptor) override;

 private:
  class relationship_t {
   public:
    bool is_local;
    region_t region;
    // Owned by the relationship's coroutine; null without a primary.
    primary_query_client_t *primary_client;
    // Into the coroutine's copy of the card; null without a direct query card.
    const direct_query_bcard_t *direct_bcard;
    // Held by every operation that uses the relationship.
    auto_drainer_t drainer;
  };

  // One piece of the region map as the operations read it: its relationships, ordered by address, and the count
  // of those of the piece's own region that have a primary (up to 2), with the first of them.
  class piece_t {
   public:
    region_t region;
    std::vector<relationship_t *> relationships;
    int primaries = 0;
    relationship_t *primary = nullptr;
  };

  // One piece of an up-to-date read or of a write. The exit goes before the lock: the primary query client lives
  // until the relationship's drainer has been let go.
  template <class op_t, class fifo_exit_t>
  class immediate_op_info_t {
   public:
    // Leaves what the cut overwrites unset, where a value-initialized piece would be zeroed first.
    immediate_op_info_t() {}

    // The piece's operation, cut in place in the message that carries it.
    primary_query_client_t::built_op_t<op_t> sharded_op;
    primary_query_client_t *primary_client = nullptr;
    auto_drainer_t::lock_t keepalive;
    fifo_exit_t fifo_exit;
    // The caller's interruptor or the drain of the relationship; it ends the piece's waits.
    wait_any_t stop;
    // Once the piece was sent.
    std::optional<primary_query_client_t::sent_op_t<op_t>> sent;
    // Last: it watches the sent piece's end.
    pieces_countdown_t::watch_t end_watch;
  };

  class outdated_read_info_t {
   public:
    read_t sharded_op;
    const direct_query_bcard_t *direct_bcard = nullptr;
    auto_drainer_t::lock_t keepalive;
  };

  void update_registrant(const card_key_t &key, const table_query_bcard_t *card);
  void relationship_coroutine(const card_key_t &key, const table_query_bcard_t &card, bool is_start,
                              auto_drainer_t::lock_t lock);
  void count_started_relationship();
  void enter_relationship(relationship_t *relationship, bool present);
  // Makes pieces_ anew from the region map.
  void build_pieces();

  // Calls fn with each piece the operation may concern, in the order of the region map: all of them, but only the
  // one holding the key for a read of one key.
  template <class op_t, class fn_t>
  void visit_pieces(const op_t &op, const fn_t &fn) const;

  // The database of the table, for the permission checks.
  uuid_u database_of_table();

  template <class op_t, class fifo_exit_t, class response_t>
  void dispatch_immediate_op(void (primary_query_client_t::*make_token)(fifo_exit_t *), const op_t &op,
                             response_t *response, order_token_t order_token, const signal_t *interruptor);
  // Sends the piece in its turn, its answer to come to *response, counting its end in the countdown and watching
  // its primary's server through `lost`; a piece interrupted before its turn is not sent and gets its failure.
  template <class op_t, class fifo_exit_t, class response_t>
  void send_immediate_op(immediate_op_info_t<op_t, fifo_exit_t> *info, response_t *response,
                         const disconnect_watcher_t *lost, pieces_countdown_t *countdown,
                         std::optional<cannot_perform_query_exc_t> *failure, order_token_t order_token,
                         const signal_t *interruptor);
  // The failure of a sent piece that has ended, if it failed.
  template <class op_t, class fifo_exit_t>
  void take_immediate_response(immediate_op_info_t<op_t, fifo_exit_t> *info,
                               std::optional<cannot_perform_query_exc_t> *failure, const signal_t *interruptor);
  void dispatch_outdated_read(const read_t &read, read_response_t *response, const signal_t *interruptor);
  void perform_outdated_read(outdated_read_info_t *info, read_response_t *response, std::string *failure,
                             const signal_t *interruptor);
  void dispatch_debug_direct_read(const read_t &read, read_response_t *response, const signal_t *interruptor);

  const uuid_u table_id_;
  mailbox_manager_t *const mailbox_manager_;
  directory_t *const directory_;
  multi_table_manager_t *const multi_table_manager_;
  query_context_t *const ctx_;
  table_meta_client_t *const table_meta_client_;

  std::map<card_key_t, std::unique_ptr<cond_t>> coro_stoppers_;
  // Sets ordered by address; each relationship is in the set of every piece inside its region.
  region_map_t<std::set<relationship_t *>> relationships_;
  // The pieces of relationships_, in its visiting order.
  std::vector<piece_t> pieces_;
  cond_t start_cond_;
  int32_t start_count_ = 0;
  bool starting_up_ = true;
  auto_drainer_t relationship_coroutine_auto_drainer_;
  // Last: cancelled first.
  std::unique_ptr<directory_t::all_keys_subscription_t> subs_;
};
