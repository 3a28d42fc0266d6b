#pragma once
// The subscription kinds a feed files: a range subscription is handed every change and decides itself whether it
// falls into its range; a point subscription gets the changes of its primary key; an empty one never gets a change.

#include <stdint.h>

#include "containers/uuid.hpp"
#include "qmo_protocol/changefeed/flat_sub.hpp"
#include "qmo_protocol/changefeed/msg.hpp"

namespace ql {
namespace changefeed {

class range_sub_t : public flat_sub_t {
 public:
  virtual void apply_change(const uuid_u &server_id, uint64_t stamp, const msg_t::change_t &change) = 0;

 protected:
  using flat_sub_t::flat_sub_t;
};

class point_sub_t : public flat_sub_t {
 protected:
  using flat_sub_t::flat_sub_t;
};

class empty_sub_t : public flat_sub_t {
 protected:
  using flat_sub_t::flat_sub_t;
};

}  // namespace changefeed
}  // namespace ql
