// Tests of a connection's places for changefeed subscriptions: at most the bound are held at once by all its
// queries, the next is refused with a resource-limit error, a place given back can be taken again, the places of a
// query that ends go back at once (and only once) though its subscriptions still hold them, and a place may outlive
// its query and connection.
#include "query/changefeed/connection_subs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "datum/error.hpp"
#include "query/changefeed/bounds.hpp"

namespace {
namespace connection_subs_test {

using ql::changefeed::connection_subs_t;
using ql::changefeed::max_subscriptions_per_connection;
using ql::changefeed::query_subs_t;

std::string refusal(query_subs_t *query) {
  try {
    query->take();
  } catch (const ql::base_exc_t &e) {
    return std::to_string(e.get_type()) + ": " + e.what();
  }
  return std::string();
}

TEST(ConnectionSubsTest, AConnectionHoldsAtMostTheBoundOfPlaces) {
  auto connection = std::make_unique<connection_subs_t>();
  auto first = std::make_unique<query_subs_t>(connection.get());
  auto second = std::make_unique<query_subs_t>(connection.get());
  std::vector<connection_subs_t::place_t> places;
  for (size_t i = 0; i < max_subscriptions_per_connection; ++i)
    places.push_back((i % 2 == 0 ? first : second)->take());
  EXPECT_EQ(max_subscriptions_per_connection, connection->held());
  EXPECT_EQ("2: A connection can hold at most 1024 changefeeds at once.", refusal(first.get()));
  EXPECT_EQ("2: A connection can hold at most 1024 changefeeds at once.", refusal(second.get()));
  // A place given back, or moved away and then given back, can be taken again.
  connection_subs_t::place_t moved = std::move(places.back());
  places.pop_back();
  EXPECT_EQ(max_subscriptions_per_connection, connection->held());
  moved = connection_subs_t::place_t();
  EXPECT_EQ(max_subscriptions_per_connection - 1, connection->held());
  places.push_back(second->take());
  // The places outlive their queries and the connection.
  first.reset();
  second.reset();
  connection.reset();
  places.clear();
}

TEST(ConnectionSubsTest, TheEndOfAQueryGivesBackItsPlacesOnce) {
  connection_subs_t connection;
  query_subs_t ending(&connection);
  query_subs_t going_on(&connection);
  std::vector<connection_subs_t::place_t> of_ending;
  std::vector<connection_subs_t::place_t> of_going_on;
  for (size_t i = 0; i < max_subscriptions_per_connection / 2; ++i) {
    of_ending.push_back(ending.take());
    of_going_on.push_back(going_on.take());
  }
  // One the query's subscriptions gave back already.
  of_ending.pop_back();
  EXPECT_EQ(max_subscriptions_per_connection - 1, connection.held());
  ending.end();
  EXPECT_EQ(max_subscriptions_per_connection / 2, connection.held());
  // The subscriptions of the ended query going later give back nothing more.
  of_ending.clear();
  EXPECT_EQ(max_subscriptions_per_connection / 2, connection.held());
  // A query that takes and gives back many more places than the bound over its life keeps taking them.
  size_t most = 0;
  for (size_t i = 0; i < 4 * max_subscriptions_per_connection; ++i) {
    const connection_subs_t::place_t place = ending.take();
    most = std::max(most, connection.held());
  }
  EXPECT_EQ(max_subscriptions_per_connection / 2 + 1, most);
  EXPECT_EQ(max_subscriptions_per_connection / 2, connection.held());
}

}  // namespace connection_subs_test
}  // namespace
