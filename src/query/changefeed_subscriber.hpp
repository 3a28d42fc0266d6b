#pragma once
// What a user table's `changes` asks of the server: a changefeed stream of the rows it follows in the table.
// The server's feed registry answers; tables made without one refuse changefeeds.

#include "base/containers/counted.hpp"
#include "core/uuid.hpp"
#include "datum/backtrace_id.hpp"

namespace ql {

class datum_stream_t;
class env_t;

namespace changefeed {

struct streamspec_t;

class table_subscriber_t {
 public:
  virtual counted_t<datum_stream_t> subscribe(env_t *env, const streamspec_t &spec, const uuid_u &table_id,
                                              backtrace_id_t bt) = 0;

 protected:
  virtual ~table_subscriber_t() {}
};

}  // namespace changefeed
}  // namespace ql
