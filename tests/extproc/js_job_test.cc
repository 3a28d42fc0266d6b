// The JavaScript job: its tasks and replies byte by byte (every cut reply refused), and JavaScript run on a real
// worker: values, functions kept under ids, fresh globals, the conversion's refusals and limits, the engine's own
// errors, a worker that is killed by its heap limit, and the bound on array-buffer memory and its giving back.

#include "extproc/js_job.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/archive/string_stream.hpp"
#include "datum/pseudo_time.hpp"
#include "extproc/extproc_pool.hpp"
#include "extproc/extproc_worker_exc.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"

namespace {
namespace js_job_test {

using test_support::parse_json;
using test_support::to_json;

std::string bytes_of(const write_message_t &wm) {
  string_stream_t out;
  EXPECT_EQ(0, send_write_message(&out, &wm));
  return out.str();
}

archive_result_t read_reply(const std::string &bytes, ql::js_result_t *out) {
  string_read_stream_t in(std::string(bytes), 0);
  return read_js_result(&in, out);
}

TEST(JsJobProtocol, TasksAndRepliesByteByByte) {
  write_message_t eval;
  write_js_eval_task(&eval, "1", ql::configured_limits_t());
  EXPECT_EQ(std::string("\x00\x00\x00\x00\x01\x31\xa0\x86\x01\x00\xa0\x86\x01\x00", 14), bytes_of(eval));

  write_message_t call;
  write_js_call_task(&call, 1, {}, ql::configured_limits_t());
  EXPECT_EQ(std::string("\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\xa0\x86\x01\x00\xa0\x86\x01\x00", 21),
            bytes_of(call));

  write_message_t id_reply;
  write_js_result(&id_reply, ql::js_id_t(1));
  const std::string id_bytes = bytes_of(id_reply);
  EXPECT_EQ(std::string("\x02\x01\x00\x00\x00\x00\x00\x00\x00", 9), id_bytes);

  // Every reply reads back, and every shorter prefix of it is refused.
  write_message_t datum_reply, error_reply;
  write_js_result(&datum_reply, parse_json("{\"a\":[1,\"x\",null]}"));
  write_js_result(&error_reply, std::string("SyntaxError: Unexpected token"));
  for (const std::string &bytes : {id_bytes, bytes_of(datum_reply), bytes_of(error_reply)}) {
    ql::js_result_t result;
    ASSERT_EQ(archive_result_t::SUCCESS, read_reply(bytes, &result));
    write_message_t again;
    write_js_result(&again, result);
    EXPECT_EQ(bytes, bytes_of(again));
    for (size_t n = 0; n < bytes.size(); ++n) {
      ql::js_result_t cut;
      EXPECT_NE(archive_result_t::SUCCESS, read_reply(bytes.substr(0, n), &cut)) << n;
    }
  }
  for (char tag : {'\x00', '\x04', '\xff'}) {
    ql::js_result_t result;
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_reply(std::string(1, tag) + id_bytes.substr(1), &result));
  }
}

// Runs body with a JavaScript job on a worker of a one-worker pool.
template <class body_t>
void with_js_job(const body_t &body, const ql::configured_limits_t &limits = ql::configured_limits_t()) {
  run_in_thread_pool(
      [&] {
        extproc_pool_t pool(1, 10000);
        js_job_t job(&pool, nullptr, limits);
        body(&job);
        job.exit();
      },
      1);
}

std::string error_of(const ql::js_result_t &r) {
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "(not an error)";
}

std::string json_of(const ql::js_result_t &r) {
  return std::holds_alternative<ql::datum_t>(r) ? to_json(std::get<ql::datum_t>(r)) : "(not a datum)";
}

TEST(JsJob, ValuesFunctionsAndFreshGlobals) {
  with_js_job([](js_job_t *job) {
    EXPECT_EQ("3", json_of(job->eval("1+2")));
    EXPECT_EQ("5", json_of(job->eval("var g=5; g")));
    EXPECT_EQ("\"undefined\"", json_of(job->eval("typeof g")));
    EXPECT_EQ("{\"a\":[1,true,null,\"x\\u0000y\"]}", json_of(job->eval("({a: [1, true, null, 'x\\0y']})")));
    EXPECT_EQ("\"1,234.5\"", json_of(job->eval("new Intl.NumberFormat('en').format(1234.5)")));
    EXPECT_EQ("\"undefined\"", json_of(job->eval("typeof WebAssembly")));
    // Functions are kept under ids from 1; a value takes none.
    EXPECT_EQ(ql::js_result_t(ql::js_id_t(1)), job->eval("(function(x){return x*2})"));
    EXPECT_EQ("7", json_of(job->eval("7")));
    EXPECT_EQ(ql::js_result_t(ql::js_id_t(2)), job->eval("(function(a, b){return [b, a]})"));
    EXPECT_EQ("8", json_of(job->call(1, {ql::datum_t(4.0)})));
    EXPECT_EQ("[\"y\",{\"k\":1}]", json_of(job->call(2, {parse_json("{\"k\":1}"), ql::datum_t("y")})));
    job->release(1);
    EXPECT_EQ("[null,null]", json_of(job->call(2, {ql::datum_t::null(), ql::datum_t::null()})));
    // A date comes back as a TIME in UTC; a TIME goes in as a date of the same instant.
    const ql::datum_t epoch = std::get<ql::datum_t>(job->eval("new Date(0)"));
    EXPECT_TRUE(epoch.is_ptype(pseudo::time_string));
    EXPECT_EQ(0, pseudo::time_to_epoch_time(epoch));
    EXPECT_EQ(ql::js_result_t(ql::js_id_t(3)), job->eval("(function(d){return d.getTime()})"));
    EXPECT_EQ("1500", json_of(job->call(3, {pseudo::make_time(1.5, "+02:00")})));
    // A date's own time value counts, whatever the script made of its methods.
    EXPECT_EQ(to_json(pseudo::make_time(0.005, "+00:00")),
              json_of(job->eval("var d = new Date(5); d.valueOf = function() { throw 1; }; d")));
  });
}

TEST(JsJob, RefusalsAndEngineErrors) {
  with_js_job(
      [](js_job_t *job) {
        struct case_t {
          const char *source;
          const char *error;
        } cases[] = {
            {"undefined", "Cannot convert javascript `undefined` to ql::datum_t."},
            {"[1,,3]", "Cannot convert javascript `undefined` to ql::datum_t."},
            {"({a: undefined})", "Cannot convert javascript `undefined` to ql::datum_t."},
            {"[1, NaN]", "Number return value is not finite."},
            {"1/0", "Number return value is not finite."},
            {"/x/", "Cannot convert RegExp to ql::datum_t."},
            {"[function(){}]", "Cannot convert function to ql::datum_t."},
            {"Symbol('s')", "Unrecognized value type when converting to ql::datum_t."},
            {"var o = {}; o.o = o; o", "Recursion limit exceeded in js_to_json (circular reference?)."},
            {"var a = 1; for (var i = 0; i < 500; ++i) a = [a]; a",
             "Recursion limit exceeded in js_to_json (circular reference?)."},
            {"[1,2,3,4]", "Array over size limit `3`."},
            {"throw new Error('boom')", "Error: boom"},
            {"1 +", "SyntaxError: Unexpected end of input"},
            // What the script throws while its value is read ends the conversion, never the worker.
            {"new Proxy({}, {ownKeys() { throw new Error('keys'); }})",
             "Could not list the properties of a JavaScript object: Error: keys"},
            {"new Proxy({a: 1}, {getOwnPropertyDescriptor() { throw new Error('descriptor'); }})",
             "Could not list the properties of a JavaScript object: Error: descriptor"},
            {"var p = Proxy.revocable({}, {}); p.revoke(); p.proxy",
             "Could not list the properties of a JavaScript object: TypeError: Cannot perform 'ownKeys' on a proxy "
             "that has been revoked"},
            {"new Proxy({a: 1}, {get() { throw new Error('get'); }})",
             "Could not read a property of a JavaScript object: Error: get"},
            {"({get a() { throw new Error('getter'); }})",
             "Could not read a property of a JavaScript object: Error: getter"},
            {"({get a() { throw Symbol('s'); }})",
             "Could not read a property of a JavaScript object: an exception that cannot be shown as text"},
            {"Object.defineProperty([1], 0, {get() { throw new Error('element'); }})",
             "Could not read an element of a JavaScript array: Error: element"},
            {"10n", "Unrecognized value type when converting to ql::datum_t."},
            // The element past the limit is refused before the rest is converted.
            {"[1, 2, 3, 4, undefined]", "Array over size limit `3`."},
        };
        for (const case_t &c : cases)
          EXPECT_EQ(c.error, error_of(job->eval(c.source))) << c.source;
        // 499 levels of arrays around a number: 500 in all, still converted.
        EXPECT_TRUE(std::holds_alternative<ql::datum_t>(
            job->eval("var a = 1; for (var i = 0; i < 499; ++i) a = [a]; a")));
        EXPECT_EQ("[1,2,3]", json_of(job->eval("[1,2,3]")));
        // A proxy whose other traps throw is read through the ones that do not.
        EXPECT_EQ("{\"a\":1}", json_of(job->eval("new Proxy({a: 1}, {has() { throw new Error('has'); }})")));

        EXPECT_EQ(ql::js_result_t(ql::js_id_t(1)), job->eval("(function(x){return x})"));
        const struct {
          ql::datum_t arg;
          const char *error;
        } args[] = {
            {ql::datum_t::minval(), "`r.minval` cannot be passed to `r.js`."},
            {ql::datum_t::maxval(), "`r.maxval` cannot be passed to `r.js`."},
            {ql::datum_t::binary(datum_string_t("b")), "`r.binary` data cannot be used in `r.js`."},
            {parse_json("[1, {\"k\": null}]"), "(not an error)"},
        };
        for (const auto &a : args)
          EXPECT_EQ(a.error, error_of(job->call(1, {ql::datum_t(1.0), a.arg}))) << a.error;
        EXPECT_EQ(ql::js_result_t(ql::js_id_t(2)), job->eval("(function(){return function(){}})"));
        EXPECT_EQ("Returning functions from within `r.js` is unsupported.", error_of(job->call(2, {})));
      },
      ql::configured_limits_t(100000, 3));
}

TEST(JsJob, TheNextJobOnTheWorkerStartsAgainAtIdOne) {
  run_in_thread_pool(
      [] {
        extproc_pool_t pool(1, 10000);
        pid_t first_pid;
        {
          js_job_t job(&pool, nullptr, ql::configured_limits_t());
          first_pid = job.worker_pid();
          EXPECT_EQ(ql::js_result_t(ql::js_id_t(1)), job.eval("(function(){return 1})"));
          EXPECT_EQ(ql::js_result_t(ql::js_id_t(2)), job.eval("(function(){return 2})"));
          job.exit();
        }
        js_job_t job(&pool, nullptr, ql::configured_limits_t());
        EXPECT_EQ(first_pid, job.worker_pid());
        EXPECT_EQ(ql::js_result_t(ql::js_id_t(1)), job.eval("(function(){return 3})"));
        job.exit();
      },
      1);
}

// Runs the source as the first task of a job, which ends its worker: the job fails as a worker that died does.
// Returns the worker's process id.
pid_t expect_the_worker_ends(extproc_pool_t *pool, const std::string &source) {
  js_job_t job(pool, nullptr, ql::configured_limits_t());
  const pid_t pid = job.worker_pid();
  try {
    job.eval(source);
    ADD_FAILURE() << "the worker answered";
  } catch (const extproc_worker_exc_t &e) {
    EXPECT_EQ(std::string("failed to deserialize eval result from worker (archive_result_t::SOCK_EOF)"), e.what());
  }
  job.set_worker_broken();
  return pid;
}

// The next job has a new worker, which works.
void expect_a_new_worker(extproc_pool_t *pool, pid_t old_pid) {
  js_job_t job(pool, nullptr, ql::configured_limits_t());
  EXPECT_NE(old_pid, job.worker_pid());
  EXPECT_EQ("2", json_of(job.eval("1+1")));
  job.exit();
}

TEST(JsJob, AScriptThatAllocatesWithoutEndKillsOnlyItsWorker) {
  run_in_thread_pool(
      [] {
        extproc_pool_t pool(1, 10000);
        const pid_t pid =
            expect_the_worker_ends(&pool, "var a = []; while (true) { a.push(new Array(1000).fill('x')); }");
        expect_a_new_worker(&pool, pid);
      },
      1);
}

// The worker's resident memory, in KiB.
size_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stoul(line.substr(6));
  ADD_FAILURE() << "no VmRSS for " << pid;
  return 0;
}

TEST(JsJob, ArrayBufferMemoryIsBoundedAndGivenBackAfterTheJob) {
#ifdef QM_SANITIZED
  GTEST_SKIP() << "a sanitizer build keeps freed memory in quarantine, and leaves a worker's data unbounded";
#endif
  run_in_thread_pool(
      [] {
        extproc_pool_t pool(1, 10000);
        test_support::captured_log_t log;
        pid_t pid;
        size_t before_kib;
        {
          js_job_t job(&pool, nullptr, ql::configured_limits_t());
          pid = job.worker_pid();
          // Buffers that become garbage are collected as the script goes, four times the limit in all.
          EXPECT_EQ("1", json_of(job.eval("for (var i = 0; i < 1024; ++i) new ArrayBuffer(1 << 20); 1")));
          before_kib = resident_kib(pid);
          // 200 MiB held until the script ends.
          EXPECT_EQ("200", json_of(job.eval("var a = []; for (var i = 0; i < 200; ++i) "
                                            "a.push(new Uint8Array(1 << 20).fill(1)); a.length")));
          EXPECT_GT(resident_kib(pid), before_kib + 150 * 1024);
          job.exit();
        }
        // The job's end gave the memory back.
        EXPECT_LT(resident_kib(pid), before_kib + 64 * 1024);
        // Held past the limit: the allocation is refused and the worker ends, which gives all its memory back.
        EXPECT_EQ(pid, expect_the_worker_ends(&pool, "var a = []; while (true) a.push(new ArrayBuffer(1 << 20));"));
        bool told = false;
        for (const auto &line : log.lines)
          told = told || line.second.find("worker process " + std::to_string(pid) +
                                          ": warn: A JavaScript task was refused memory for its array buffers beyond "
                                          "256 MiB; the worker ends.") != std::string::npos;
        EXPECT_TRUE(told);
        expect_a_new_worker(&pool, pid);
      },
      1);
}

}  // namespace js_job_test
}  // namespace
