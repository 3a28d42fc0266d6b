#pragma once
// The JavaScript job: a worker held for a run of tasks (evaluate a source, call a kept function, release one,
// exit), each answered before the next is sent. The server's side is js_job_t; the worker's is
// js_job_worker_routine. Replies come from a process that runs user code and are read as untrusted bytes.

#include <memory>
#include <string>
#include <vector>

#include "datum/configured_limits.hpp"
#include "extproc/extproc_job.hpp"
#include "extproc/js_result.hpp"

class extproc_pool_t;
class read_stream_t;
class signal_t;
class write_message_t;
class write_stream_t;

enum class js_task_t : int32_t { eval = 0, call = 1, release = 2, exit = 3 };

class js_job_t {
 public:
  // Takes a worker for the holder (the user whose query runs the JavaScript) and starts the JavaScript routine; may
  // wait, and throws as extproc_job_t does. The pool may take the worker back for another user (reclaimed()): the
  // job's exchanges then fail.
  js_job_t(extproc_pool_t *pool, const signal_t *interruptor, const ql::configured_limits_t &limits,
           const std::string &holder = std::string());

  ql::js_result_t eval(const std::string &source);
  ql::js_result_t call(ql::js_id_t id, const std::vector<ql::datum_t> &args);
  void release(ql::js_id_t id);
  // The last task of a job that ends cleanly.
  void exit();

  void set_worker_broken() { extproc_job_.set_worker_broken(); }
  bool reclaimed() const { return extproc_job_.reclaimed(); }
  pid_t worker_pid() const { return extproc_job_.worker_pid(); }

 private:
  void send(const write_message_t &wm);
  // The reply to an eval or call task.
  ql::js_result_t read_result(const char *task);
  // The acknowledgement of a release or exit task.
  void read_ack(const char *task);

  extproc_job_t extproc_job_;
  const ql::configured_limits_t limits_;
};

// The task messages and reply readers, shared by both sides and the tests.
void write_js_eval_task(write_message_t *wm, const std::string &source, const ql::configured_limits_t &limits);
void write_js_call_task(write_message_t *wm, ql::js_id_t id, const std::vector<ql::datum_t> &args,
                        const ql::configured_limits_t &limits);
void write_js_result(write_message_t *wm, const ql::js_result_t &result);
// The reply to an eval or call task; anything but SUCCESS leaves the result as it was.
archive_result_t read_js_result(read_stream_t *s, ql::js_result_t *out);

// The worker's routine: runs tasks against a fresh table of functions until an exit task (true) or a failure (false).
bool js_job_worker_routine(read_stream_t *from_server, write_stream_t *to_server);
