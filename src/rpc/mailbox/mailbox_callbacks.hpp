#pragma once
// The two halves a typed mailbox plugs into the untyped layer: the sender's writer of one message body and the
// receiver's reader of one, which also calls the mailbox's function, and the arguments of a message that goes to a
// mailbox of this process as objects instead of bytes.

#include "base/archive/archive.hpp"
#include "rpc/connectivity/server_id.hpp"

class signal_t;

class mailbox_write_callback_t {
 public:
  virtual ~mailbox_write_callback_t() {}
  // Appends the body; always called with the current cluster version.
  virtual void write(cluster_version_t version, write_message_t *wm) = 0;
};

// What the typed layer moved into a message for a mailbox of this process; only it knows the type.
class mailbox_local_args_t {
 public:
  virtual ~mailbox_local_args_t() {}
};

class mailbox_read_callback_t {
 public:
  virtual ~mailbox_read_callback_t() {}
  // Reads the body from `stream` and handles it; throws fake_archive_exc_t when the body does not read. `sender` is
  // the peer of the connection the message came over (this process's own id for a local message). The
  // interruptor is pulsed when the mailbox begins to shut down.
  virtual void read(read_stream_t *stream, const peer_id_t &sender, const signal_t *interruptor) = 0;
  // The same for a message of this process that carries its arguments as objects; throws fake_archive_exc_t when
  // they are not this mailbox's, as a mailbox that takes only bytes does for every such message.
  virtual void read_local(mailbox_local_args_t *, const peer_id_t &, const signal_t *) { throw fake_archive_exc_t(); }
  // Whether handling a message never waits, so that its delivery may run it without a coroutine of its own.
  virtual bool never_waits() const { return false; }
};
