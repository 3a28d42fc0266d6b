#pragma once
// Outgoing HTTP requests on worker processes. The server's side: http_requester_t runs one request as one job of
// the pool under the request's time limit (http_job_t sends the options and reads the result). The worker's side:
// http_job_worker_routine performs the transfer. The result comes from a worker and is read as untrusted bytes.

#include "extproc/extproc_job.hpp"
#include "extproc/http_request.hpp"
#include "runtime/threading.hpp"

class extproc_pool_t;
class read_stream_t;
class signal_t;
class write_stream_t;

class http_job_t {
 public:
  // Takes a worker and sends it the HTTP routine; throws as extproc_job_t does.
  http_job_t(extproc_pool_t *pool, const signal_t *interruptor);

  // Sends the options and reads the result; throws extproc_worker_exc_t when either fails.
  void exchange(const http_request_spec_t &spec, http_request_result_t *result_out);
  void set_worker_broken() { extproc_job_.set_worker_broken(); }

 private:
  extproc_job_t extproc_job_;
};

class http_requester_t : public home_thread_mixin_t {
 public:
  explicit http_requester_t(extproc_pool_t *pool) : pool_(pool) {}

  // Fills the result, whose error is set when the request failed or ran out of time (which costs its worker).
  // Throws interrupted_exc_t when the interruptor fired, extproc_worker_exc_t when driving the worker failed.
  void run(const http_request_spec_t &spec, http_request_result_t *result_out, const signal_t *interruptor);

 private:
  extproc_pool_t *pool_;
};

// The worker's routine: one request, then true when its result went out.
bool http_job_worker_routine(read_stream_t *from_server, write_stream_t *to_server);
