#pragma once
// primary_query_server_t: where a region's primary takes the up-to-date reads and the writes that other servers
// send it. Clients register through its card; each gets a private request mailbox and a FIFO sink that restores
// the order in which the client issued its operations. Every request waits for its turn on that sink, goes to the
// query callback, and is answered with the callback's response or refusal. Requests that arrive or wait while the
// server shuts down get no reply, nor do those still waiting for their turn when their client goes away.
//
// A read in a mode that only the other replicas serve (outdated, debug-direct) is refused without reaching the
// callback, and a request whose FIFO token this client's sink has already let past is dropped with a warning.

#include "auth/admin_op_exc.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "raft/multi_client_server.hpp"
#include "routing/primary_query_metadata.hpp"

class primary_query_server_t {
 public:
  class query_callback_t {
   public:
    // Each returns true with the response filled in, or false with the refusal in *error_out. The exit is the
    // operation's turn, already come; the callback ends it once the operation's place in the order is fixed (it is
    // ended at the latest after the reply). Throws interrupted_exc_t only when the interruptor fires.
    virtual bool on_write(const write_t &write, fifo_enforcer_sink_t::exit_write_t *exiter, order_token_t order_token,
                          const signal_t *interruptor, write_response_t *response_out, admin_err_t *error_out) = 0;
    virtual bool on_read(const read_t &read, fifo_enforcer_sink_t::exit_read_t *exiter, order_token_t order_token,
                         const signal_t *interruptor, read_response_t *response_out, admin_err_t *error_out) = 0;

   protected:
    virtual ~query_callback_t() {}
  };

  // On the thread where the requests are to run; the callback must outlive the server.
  primary_query_server_t(mailbox_manager_t *mailbox_manager, const region_t &region, query_callback_t *callback);
  // Interrupts the callbacks in progress, then tears down every client's state.
  ~primary_query_server_t();
  primary_query_server_t(const primary_query_server_t &) = delete;
  primary_query_server_t &operator=(const primary_query_server_t &) = delete;

  primary_query_bcard_t get_bcard() const;

 private:
  class client_t {
   public:
    explicit client_t(primary_query_server_t *p) : parent(p) {}
    void perform_request(const primary_query_request_t &request, const peer_id_t &sender, const signal_t *leaving) {
      parent->perform_request(request, sender, this, leaving);
    }

    primary_query_server_t *const parent;
    fifo_enforcer_sink_t fifo_sink;
  };

  void perform_request(const primary_query_request_t &request, const peer_id_t &sender, client_t *client,
                       const signal_t *leaving);
  template <class request_t, class reply_t, class exit_t, class perform_t>
  void answer(const request_t &request, const peer_id_t &sender, client_t *client, const signal_t *leaving,
              const perform_t &perform);

  mailbox_manager_t *const mailbox_manager_;
  query_callback_t *const callback_;
  const region_t region_;
  cond_t shutdown_signal_;
  multi_client_server_t<primary_query_request_t, primary_query_server_t *, client_t> multi_client_;
};
