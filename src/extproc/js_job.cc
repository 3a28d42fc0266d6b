// The JavaScript tasks and replies, byte by byte, on both sides of the worker channel.

#include "extproc/js_job.hpp"

#include <exception>

#include "base/archive/stl_types.hpp"
#include "base/archive/varint.hpp"
#include "base/logger.hpp"
#include "base/utils.hpp"
#include "datum/serialize_datum.hpp"
#include "extproc/extproc_pool.hpp"
#include "extproc/extproc_worker_exc.hpp"
#include "extproc/js_engine.hpp"
#include "extproc/js_env.hpp"

namespace {

enum class reply_tag_t : uint8_t { datum = 1, id = 2, error = 3 };

void write_limits(write_message_t *wm, const ql::configured_limits_t &limits) {
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<uint32_t>(limits.changefeed_queue_size()));
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<uint32_t>(limits.array_size_limit()));
}

archive_result_t read_limits(read_stream_t *s, ql::configured_limits_t *out) {
  uint32_t queue_size, array_size;
  archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &queue_size);
  if (res == archive_result_t::SUCCESS)
    res = deserialize<cluster_version_t::CLUSTER>(s, &array_size);
  if (res == archive_result_t::SUCCESS)
    *out = ql::configured_limits_t(queue_size, array_size);
  return res;
}

void write_task_code(write_message_t *wm, js_task_t task) { serialize<cluster_version_t::CLUSTER>(wm, static_cast<int32_t>(task)); }

// Whether the message went out whole.
bool send_reply(write_stream_t *s, const write_message_t &wm) { return send_write_message(s, &wm) == 0; }

// Process-wide: every task of every JavaScript job the worker ran.
uint64_t task_count = 0;

// Runs a task, turning what escapes it into the error alternative.
template <class fn_t>
ql::js_result_t run_task(const fn_t &fn) {
  try {
    return fn();
  } catch (const std::exception &e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("encountered an unknown exception");
  }
}

// The upkeep after an eval or call; false when the task was refused array-buffer memory for good: the worker then
// ends without an answer, which gives all its memory back, and the server reports its worker's failure.
bool after_js_task() {
  js_engine_t *engine = js_engine_t::get();
  engine->after_task(task_count);
  if (!engine->array_buffers_exhausted())
    return true;
  logWRN("A JavaScript task was refused memory for its array buffers beyond %zu MiB; the worker ends.",
         js_array_buffer_limit_bytes >> 20);
  return false;
}

bool handle_eval(read_stream_t *in, write_stream_t *out, js_env_t *env) {
  std::string source;
  ql::configured_limits_t limits;
  if (deserialize<cluster_version_t::CLUSTER>(in, &source) != archive_result_t::SUCCESS || read_limits(in, &limits) != archive_result_t::SUCCESS)
    return false;
  const ql::js_result_t result = run_task([&] { return env->eval(source, limits); });
  if (!after_js_task())
    return false;
  write_message_t wm;
  write_js_result(&wm, result);
  return send_reply(out, wm);
}

bool handle_call(read_stream_t *in, write_stream_t *out, js_env_t *env) {
  uint64_t id, count;
  if (deserialize_uint64(in, &id) != archive_result_t::SUCCESS ||
      deserialize_varint_uint64(in, &count) != archive_result_t::SUCCESS || count > UINT32_MAX)
    return false;
  std::vector<ql::datum_t> args;
  for (uint64_t i = 0; i < count; ++i) {
    ql::datum_t arg;
    if (datum_deserialize(in, &arg) != archive_result_t::SUCCESS)
      return false;
    args.push_back(std::move(arg));
  }
  ql::configured_limits_t limits;
  if (read_limits(in, &limits) != archive_result_t::SUCCESS)
    return false;
  const ql::js_result_t result = run_task([&] { return env->call(id, args, limits); });
  if (!after_js_task())
    return false;
  write_message_t wm;
  write_js_result(&wm, result);
  return send_reply(out, wm);
}

bool send_ack(write_stream_t *out) {
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, true);
  return send_reply(out, wm);
}

// Runs the job's tasks up to its exit task (true) or a failure (false).
bool run_tasks(read_stream_t *in, write_stream_t *out, js_env_t *env) {
  for (;;) {
    ++task_count;
    int32_t code;
    if (force_read(in, &code, 4) != 4)
      return false;
    switch (static_cast<js_task_t>(code)) {
      case js_task_t::eval:
        if (!handle_eval(in, out, env))
          return false;
        break;
      case js_task_t::call:
        if (!handle_call(in, out, env))
          return false;
        break;
      case js_task_t::release: {
        uint64_t id;
        if (deserialize_uint64(in, &id) != archive_result_t::SUCCESS)
          return false;
        env->forget(id);
        js_engine_t::get()->after_task(task_count);
        if (!send_ack(out))
          return false;
        break;
      }
      case js_task_t::exit:
        return true;
      default:
        return false;
    }
  }
}

}  // namespace

void write_js_eval_task(write_message_t *wm, const std::string &source, const ql::configured_limits_t &limits) {
  write_task_code(wm, js_task_t::eval);
  serialize<cluster_version_t::CLUSTER>(wm, source);
  write_limits(wm, limits);
}

void write_js_call_task(write_message_t *wm, ql::js_id_t id, const std::vector<ql::datum_t> &args,
                        const ql::configured_limits_t &limits) {
  write_task_code(wm, js_task_t::call);
  serialize<cluster_version_t::CLUSTER>(wm, id);
  serialize_varint_uint64(wm, args.size());
  for (const ql::datum_t &arg : args)
    datum_serialize(wm, arg, datum_serialization_check_t::CHECK_NESTED);
  write_limits(wm, limits);
}

void write_js_result(write_message_t *wm, const ql::js_result_t &result) {
  if (const ql::datum_t *d = std::get_if<ql::datum_t>(&result)) {
    serialize<cluster_version_t::CLUSTER>(wm, static_cast<uint8_t>(reply_tag_t::datum));
    datum_serialize(wm, *d, datum_serialization_check_t::CHECK_NESTED);
  } else if (const ql::js_id_t *id = std::get_if<ql::js_id_t>(&result)) {
    serialize<cluster_version_t::CLUSTER>(wm, static_cast<uint8_t>(reply_tag_t::id));
    serialize<cluster_version_t::CLUSTER>(wm, *id);
  } else {
    serialize<cluster_version_t::CLUSTER>(wm, static_cast<uint8_t>(reply_tag_t::error));
    serialize<cluster_version_t::CLUSTER>(wm, std::get<std::string>(result));
  }
}

archive_result_t read_js_result(read_stream_t *s, ql::js_result_t *out) {
  uint8_t tag;
  archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &tag);
  if (res != archive_result_t::SUCCESS)
    return res;
  switch (static_cast<reply_tag_t>(tag)) {
    case reply_tag_t::datum: {
      ql::datum_t d;
      res = datum_deserialize(s, &d);
      if (res == archive_result_t::SUCCESS)
        *out = std::move(d);
      return res;
    }
    case reply_tag_t::id: {
      uint64_t id;
      res = deserialize_uint64(s, &id);
      if (res == archive_result_t::SUCCESS)
        *out = id;
      return res;
    }
    case reply_tag_t::error: {
      std::string text;
      res = deserialize<cluster_version_t::CLUSTER>(s, &text);
      if (res == archive_result_t::SUCCESS)
        *out = std::move(text);
      return res;
    }
    default:
      return archive_result_t::RANGE_ERROR;
  }
}

js_job_t::js_job_t(extproc_pool_t *pool, const signal_t *interruptor, const ql::configured_limits_t &limits,
                   const std::string &holder)
    : extproc_job_(pool, extproc_routine_id_t::js, interruptor, holder, extproc_reclaim_t::for_fairness),
      limits_(limits) {}

void js_job_t::send(const write_message_t &wm) {
  if (send_write_message(extproc_job_.write_stream(), &wm) != 0)
    throw extproc_worker_exc_t("failed to send data to the worker");
}

ql::js_result_t js_job_t::eval(const std::string &source) {
  extproc_job_t::exchange_t exchange(&extproc_job_);
  write_message_t wm;
  write_js_eval_task(&wm, source, limits_);
  send(wm);
  return read_result("eval");
}

ql::js_result_t js_job_t::call(ql::js_id_t id, const std::vector<ql::datum_t> &args) {
  extproc_job_t::exchange_t exchange(&extproc_job_);
  write_message_t wm;
  write_js_call_task(&wm, id, args, limits_);
  send(wm);
  return read_result("call");
}

ql::js_result_t js_job_t::read_result(const char *task) {
  ql::js_result_t result;
  const archive_result_t res = read_js_result(extproc_job_.read_stream(), &result);
  if (res != archive_result_t::SUCCESS)
    throw extproc_worker_exc_t(
        strprintf("failed to deserialize %s result from worker (%s)", task, archive_result_as_str(res)));
  return result;
}

void js_job_t::read_ack(const char *task) {
  bool ok = false;
  const archive_result_t res = deserialize<cluster_version_t::CLUSTER>(extproc_job_.read_stream(), &ok);
  if (res != archive_result_t::SUCCESS || !ok)
    throw extproc_worker_exc_t(
        strprintf("failed to deserialize %s result from worker (%s)", task, archive_result_as_str(res)));
}

void js_job_t::release(ql::js_id_t id) {
  extproc_job_t::exchange_t exchange(&extproc_job_);
  write_message_t wm;
  write_task_code(&wm, js_task_t::release);
  serialize<cluster_version_t::CLUSTER>(&wm, id);
  send(wm);
  read_ack("release");
}

void js_job_t::exit() {
  extproc_job_t::exchange_t exchange(&extproc_job_);
  write_message_t wm;
  write_task_code(&wm, js_task_t::exit);
  send(wm);
  read_ack("exit");
}

bool js_job_worker_routine(read_stream_t *in, write_stream_t *out) {
  js_engine_t *engine = js_engine_t::get();
  {
    js_env_t env;
    if (!run_tasks(in, out, &env))
      return false;
  }
  // The job's values are gone; its memory goes back before the worker waits for the next job.
  engine->after_job();
  return send_ack(out);
}
