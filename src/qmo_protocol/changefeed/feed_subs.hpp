#pragma once
// What a feed needs of the subscriptions registered with it: each lives on its own thread, is handed the changes of
// its kind there, and can be stopped with an error. A range subscription decides itself whether a change falls into
// its range; a point subscription gets the changes of its primary key; an empty one never gets a change.

#include <stdint.h>

#include <exception>

#include "btree/keys.hpp"
#include "containers/uuid.hpp"
#include "qmo_protocol/changefeed/msg.hpp"
#include "qmo_protocol/datum.hpp"
#include "threading.hpp"

namespace ql {
namespace changefeed {

// YES: the subscription forgets its feed, so that it does not unregister from it again.
enum class detach_t { NO, YES };

class subscription_t : public home_thread_mixin_t {
 public:
  virtual ~subscription_t() {}
  // Ends the subscription: its reader gets the error at its next batch.
  virtual void stop(std::exception_ptr exc, detach_t detach) = 0;
};

class range_sub_t : public subscription_t {
 public:
  virtual void apply_change(const uuid_u &server_id, uint64_t stamp, const msg_t::change_t &change) = 0;
};

class point_sub_t : public subscription_t {
 public:
  // An empty datum stands for a missing side.
  virtual void queue_change(const uuid_u &server_id, uint64_t stamp, const store_key_t &pkey, const datum_t &old_val,
                            const datum_t &new_val) = 0;
};

class empty_sub_t : public subscription_t {};

}  // namespace changefeed
}  // namespace ql
