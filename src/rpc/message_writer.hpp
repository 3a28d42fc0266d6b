#pragma once
// The writer of one cluster message body that a function appends to a write_message_t: the services that build a
// body from a few fields hand one of these to the connection manager. A stream that refuses the bytes throws
// fake_archive_exc_t, as the connection manager expects of every writer.

#include <functional>
#include <utility>

#include "base/archive/archive.hpp"
#include "rpc/connectivity/cluster.hpp"

class function_message_writer_t : public cluster_send_message_write_callback_t {
 public:
  explicit function_message_writer_t(std::function<void(write_message_t *)> append) : append_(std::move(append)) {}

  void write(write_stream_t *stream) override {
    write_message_t wm;
    append_(&wm);
    if (send_write_message(stream, &wm) != 0)
      throw fake_archive_exc_t();
  }

 private:
  std::function<void(write_message_t *)> append_;
};
