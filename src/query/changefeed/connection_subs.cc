// The places of a connection's changefeed subscriptions.

#include "query/changefeed/connection_subs.hpp"

#include "datum/error.hpp"
#include "query/changefeed/bounds.hpp"

namespace ql {
namespace changefeed {

connection_subs_t::place_t &connection_subs_t::place_t::operator=(place_t &&other) noexcept {
  if (this != &other) {
    reset();
    ticket_ = std::move(other.ticket_);
  }
  return *this;
}

void connection_subs_t::place_t::reset() {
  if (ticket_ != nullptr)
    ticket_->give_back();
  ticket_.reset();
}

connection_subs_t::place_t query_subs_t::take() {
  if (held_->fetch_add(1) >= max_subscriptions_per_connection) {
    --*held_;
    throw datum_exc_t(base_exc_t::RESOURCE_LIMIT,
                      strprintf("A connection can hold at most %zu changefeeds at once.",
                                max_subscriptions_per_connection));
  }
  // Tickets of places given back already leave the list, which so holds at most the bound.
  if (taken_.size() >= max_subscriptions_per_connection) {
    std::erase_if(taken_, [](const auto &ticket) { return ticket->given_back_.load(); });
  }
  taken_.push_back(std::make_shared<connection_subs_t::ticket_t>(held_));
  return connection_subs_t::place_t(taken_.back());
}

void query_subs_t::end() {
  for (const auto &ticket : taken_) ticket->give_back();
  taken_.clear();
}

}  // namespace changefeed
}  // namespace ql
