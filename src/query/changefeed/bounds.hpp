#pragma once
// The bounds this server sets on what changefeeds may hold, whatever a query asks: the longest queue a query may
// ask for, the memory one subscription's queue may hold, the memory all queues together may hold before the
// subscriptions that hold more than their share lose theirs, and the subscriptions one client connection may hold.

#include <stddef.h>

namespace ql {
namespace changefeed {

// The largest `changefeed_queue_size` a query may give (ten times the default).
constexpr size_t max_queue_size = 1000000;
// The most memory the changes one subscription keeps for its reader may hold.
constexpr size_t max_queue_bytes = size_t(64) << 20;
// While the queues of all subscriptions together hold more than this, a subscription whose queue holds more than
// this over the number of subscriptions overflows.
constexpr size_t max_all_queues_bytes = size_t(256) << 20;
// The most changefeed subscriptions one client connection may hold at once.
constexpr size_t max_subscriptions_per_connection = 1024;

}  // namespace changefeed
}  // namespace ql
