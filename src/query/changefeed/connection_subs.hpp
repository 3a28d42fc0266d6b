#pragma once
// ql::changefeed::connection_subs_t: the changefeed subscriptions one client connection holds, at most
// max_subscriptions_per_connection at once. The connection's query cache keeps one, and each query of the
// connection a query_subs_t, which the query's environments point at; every subscription a query starts holds a
// place from it until the subscription goes or the query ends, whichever is first: a query's subscriptions may go
// after the query has been answered for the last time (and after the connection has gone), and a client that stops
// a feed may at once open another.

#include <stddef.h>

#include <atomic>
#include <memory>
#include <vector>

namespace ql {
namespace changefeed {

class connection_subs_t {
  struct ticket_t;

 public:
  class place_t {
   public:
    // No place: a subscription of no connection.
    place_t() = default;
    ~place_t() { reset(); }
    place_t(place_t &&other) noexcept : ticket_(std::move(other.ticket_)) {}
    place_t &operator=(place_t &&other) noexcept;
    place_t(const place_t &) = delete;
    place_t &operator=(const place_t &) = delete;

   private:
    friend class query_subs_t;
    explicit place_t(std::shared_ptr<ticket_t> ticket) : ticket_(std::move(ticket)) {}
    void reset();

    std::shared_ptr<ticket_t> ticket_;
  };

  size_t held() const { return held_->load(); }

 private:
  friend class query_subs_t;
  // A place taken; it is given back once, by whichever of its subscription and its query goes first.
  struct ticket_t {
    explicit ticket_t(std::shared_ptr<std::atomic<size_t>> held) : held_(std::move(held)) {}
    void give_back() {
      if (!given_back_.exchange(true))
        --*held_;
    }

    const std::shared_ptr<std::atomic<size_t>> held_;
    std::atomic<bool> given_back_{false};
  };

  const std::shared_ptr<std::atomic<size_t>> held_ = std::make_shared<std::atomic<size_t>>(0);
};

// The places the subscriptions of one query of a connection hold.
class query_subs_t {
 public:
  explicit query_subs_t(const connection_subs_t *connection) : held_(connection->held_) {}
  ~query_subs_t() { end(); }
  query_subs_t(const query_subs_t &) = delete;
  query_subs_t &operator=(const query_subs_t &) = delete;

  // A place; the query error (RESOURCE_LIMIT) "A connection can hold at most 1024 changefeeds at once." when every
  // place of the connection is held.
  connection_subs_t::place_t take();
  // The query has ended: every place its subscriptions hold goes back to the connection now.
  void end();

 private:
  const std::shared_ptr<std::atomic<size_t>> held_;
  std::vector<std::shared_ptr<connection_subs_t::ticket_t>> taken_;
};

}  // namespace changefeed
}  // namespace ql
