// One HTTP request as a worker job: the exchange, its time limit, and the worker's routine.

#include "extproc/http_job.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <exception>

#include "base/archive/archive.hpp"
#include "base/utils.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "extproc/extproc_worker_exc.hpp"
#include "extproc/http_transfer.hpp"

namespace {

// The longest limit the timers take: far beyond any request.
constexpr uint64_t longest_timeout_ms = uint64_t{1} << 40;

// Worker side: whether this process initialised libcurl.
bool curl_initialized = false;

}  // namespace

http_job_t::http_job_t(extproc_pool_t *pool, const signal_t *interruptor)
    : extproc_job_(pool, extproc_routine_id_t::http, interruptor) {}

// The order mirrors http_job_worker_routine: the whole spec goes out, then the whole result is
// read back.
void http_job_t::exchange(const http_request_spec_t &spec, http_request_result_t *result_out) {
  write_message_t wm;
  serialize_http_request_spec(&wm, spec);
  if (send_write_message(extproc_job_.write_stream(), &wm) != 0)
    throw extproc_worker_exc_t("failed to send data to the worker");
  const archive_result_t res = deserialize_http_request_result(extproc_job_.read_stream(), result_out);
  if (res != archive_result_t::SUCCESS)
    throw extproc_worker_exc_t(
        strprintf("failed to deserialize result from worker (%s)", archive_result_as_str(res)));
}

void http_requester_t::run(const http_request_spec_t &spec, http_request_result_t *result_out,
                           const signal_t *interruptor) {
  guarantee(home_thread() == get_thread_id(), "an HTTP requester runs on its own thread");
  signal_timer_t timer;
  // Work on the job is interrupted when either signal fires; the handler below asks the timer
  // which one it was.
  wait_any_t combined(interruptor, &timer);
  // Taking a worker and starting it are not charged to the request's time.
  http_job_t job(pool_, &combined);
  // The limit is clamped before the cast, as a value above the int64_t range would otherwise turn
  // negative.
  timer.start(static_cast<int64_t>(std::min(spec.timeout_ms, longest_timeout_ms)));
  try {
    job.exchange(spec, result_out);
  } catch (const interrupted_exc_t &) {
    // With the timer silent the caller's own interruptor fired, and that has to reach the caller.
    // If both fired, the outcome is a timeout.
    if (!timer.is_pulsed())
      throw;
    // The remainder is padded to three digits: 30500 ms reads 30.500 and 1005 ms reads 1.005.
    result_out->error = strprintf("timed out after %llu.%03llu seconds",
                                  static_cast<unsigned long long>(spec.timeout_ms / 1000),
                                  static_cast<unsigned long long>(spec.timeout_ms % 1000));
  } catch (...) {
    // After any other failure the stream may stand in the middle of a message, so the worker must
    // not serve another request.
    job.set_worker_broken();
    throw;
  }
}

bool http_job_worker_routine(read_stream_t *in, write_stream_t *out) {
  http_request_spec_t spec;
  if (deserialize_http_request_spec(in, &spec) != archive_result_t::SUCCESS)
    return false;
  http_request_result_t result;
  if (!curl_initialized) {
    // Global initialisation is kept for the life of the process. A failure takes the flag back, so
    // the next job tries again, and this one still answers with an error.
    curl_initialized = true;
    if (curl_global_init(CURL_GLOBAL_SSL) != CURLE_OK) {
      curl_initialized = false;
      result.error = "global initialization";
    }
  }
  if (curl_initialized) {
    // Exceptions become the result's error text, because the server is waiting in exchange() for a
    // result to read.
    try {
      perform_http_request(spec, &result);
    } catch (const std::exception &e) {
      result.error = e.what();
    } catch (...) {
      result.error = "unknown error";
    }
  }
  write_message_t wm;
  serialize_http_request_result(&wm, result);
  return send_write_message(out, &wm) == 0;
}
