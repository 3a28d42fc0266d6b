// What the server reads from a worker process, which runs user code: the reply to a JavaScript eval or call and the
// result of an HTTP request, whose accepted values must write and read back the same; and what a worker reads from
// its channel, the routine indices and synchronisation words of the worker loop, which must end the loop (never
// crash it) on any bytes, and the options of an HTTP request. The first input byte picks the reader.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "base/archive/string_stream.hpp"
#include "extproc/extproc_worker_loop.hpp"
#include "extproc/http_request.hpp"
#include "extproc/js_job.hpp"
#include "support/datum_seeds.hpp"
#include "support/fuzz_support.hpp"

namespace {

// A routine of the loop: reads one byte and goes on when it is even.
bool even_byte_routine(read_stream_t *in, write_stream_t *out) {
  char c;
  if (force_read(in, &c, 1) != 1)
    return false;
  out->write(&c, 1);
  return (c & 1) == 0;
}

// The exit routine would end the process: its index stays empty.
const extproc_routine_table_t fuzz_routines = {nullptr, &even_byte_routine, &even_byte_routine};

void read_reply(const uint8_t *data, size_t size) {
  buffer_read_stream_t s = fuzz::input_stream(data, size);
  ql::js_result_t result;
  if (fuzz::guarded_read([&] { return read_js_result(&s, &result); }) != archive_result_t::SUCCESS)
    return;
  fuzz::check_round_trip(
      result, [](read_stream_t *in, ql::js_result_t *out) { return read_js_result(in, out); },
      [](write_message_t *wm, const ql::js_result_t &r) { write_js_result(wm, r); });
}

// A record of the HTTP exchange: what reads must write and read back the same.
template <class record_t>
void read_record(const uint8_t *data, size_t size, archive_result_t (*read)(read_stream_t *, record_t *),
                 void (*write)(write_message_t *, const record_t &)) {
  buffer_read_stream_t s = fuzz::input_stream(data, size);
  record_t record;
  if (fuzz::guarded_read([&] { return read(&s, &record); }) != archive_result_t::SUCCESS)
    return;
  fuzz::check_round_trip(record, read, write);
}

void run_loop(const uint8_t *data, size_t size) {
  buffer_read_stream_t s = fuzz::input_stream(data, size);
  string_stream_t out;
  extproc_worker_loop(&s, &out, fuzz_routines);
}

std::string seed_reply(const ql::js_result_t &r) {
  write_message_t wm;
  write_js_result(&wm, r);
  return std::string(1, '\0') + fuzz::written(wm);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  std::vector<std::string> seeds;
  for (const ql::datum_t &d : fuzz::seed_datums())
    seeds.push_back(seed_reply(d));
  seeds.push_back(seed_reply(ql::js_id_t(1)));
  seeds.push_back(seed_reply(std::string("SyntaxError: Unexpected token")));
  std::string loop(1, '\1');
  for (int job = 0; job < 2; ++job) {
    loop += std::string("\x01\x00\x00\x00\x02", 5);
    for (int i = 0; i < 8; ++i)
      loop += static_cast<char>(extproc_server_sync_word >> (8 * i));
  }
  seeds.push_back(loop);
  http_request_result_t result;
  for (const ql::datum_t &d : fuzz::seed_datums()) {
    result.body = d;
    write_message_t wm;
    serialize_http_request_result(&wm, result);
    seeds.push_back(std::string(1, '\2') + fuzz::written(wm));
  }
  http_request_spec_t spec;
  spec.auth.make_basic("u", "p");
  spec.header = {"X-A: 1"};
  spec.form_data = {{"k", "v"}};
  for (const http_request_spec_t &s : {http_request_spec_t(), spec}) {
    write_message_t wm;
    serialize_http_request_spec(&wm, s);
    seeds.push_back(std::string(1, '\3') + fuzz::written(wm));
  }
  fuzz::plant_seeds(*argc, *argv, seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  switch (data[0] % 4) {
    case 0:
      read_reply(data + 1, size - 1);
      break;
    case 1:
      run_loop(data + 1, size - 1);
      break;
    case 2:
      read_record<http_request_result_t>(data + 1, size - 1, &deserialize_http_request_result,
                                         &serialize_http_request_result);
      break;
    default:
      read_record<http_request_spec_t>(data + 1, size - 1, &deserialize_http_request_spec,
                                       &serialize_http_request_spec);
      break;
  }
  return 0;
}
