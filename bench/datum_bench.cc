// Costs of datum values: JSON text to datum and back for a 1 KB and a 100 KB document, beside RapidJSON's own parse
// and write of the same text (ours/rapidjson_time: what the datum layer adds), the binary form both ways, and the
// comparison of two equal documents and lookups of fields by name. A stored document is one read back from its
// binary form, as a table gives it out: its arrays and objects stay in the serialized bytes and are read lazily.
// The rows of stored documents carry stored/in_memory_time, their time over that of the same work on the document
// in memory; the lookup rows carry the allocations per lookup.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "base/archive/buffer_stream.hpp"
#include "base/archive/vector_stream.hpp"
#include "baseline_ratio.hpp"
#include "bench_document.hpp"
#include "datum/datum.hpp"
#include "datum/datum_json.hpp"
#include "datum/serialize_datum.hpp"
#include "datum_bench_allocations.hpp"

namespace {

const std::string &document(int64_t kb) {
  static const std::string small = make_document(1024);
  static const std::string large = make_document(100 * 1024);
  return kb == 1 ? small : large;
}

void parse(const std::string &text, rapidjson::Document *doc) {
  doc->Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
}

ql::datum_t to_datum(const std::string &text) {
  rapidjson::Document doc;
  parse(text, &doc);
  return ql::to_datum(doc, ql::configured_limits_t::unlimited, quql_version_t::LATEST);
}

// The document read back from its binary form.
ql::datum_t stored(const ql::datum_t &d) {
  write_message_t wm;
  datum_serialize(&wm, d, datum_serialization_check_t::CHECK_NESTED);
  vector_stream_t out;
  send_write_message(&out, &wm);
  buffer_read_stream_t in(out.vector().data(), out.vector().size());
  ql::datum_t back;
  guarantee(datum_deserialize(&in, &back) == archive_result_t::SUCCESS && back.get_buf_ref() != nullptr);
  return back;
}

void rapidjson_parse_once(const std::string &text) {
  rapidjson::Document doc;
  parse(text, &doc);
  benchmark::DoNotOptimize(doc.IsObject());
}

void BM_json_parse_rapidjson(benchmark::State &state) {
  const std::string &text = document(state.range(0));
  for (auto _ : state) rapidjson_parse_once(text);
  state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_json_parse_datum(benchmark::State &state) {
  const std::string &text = document(state.range(0));
  run_against<thread_cpu_clock_t>(
      state, "ours/rapidjson_time", [&] { benchmark::DoNotOptimize(to_datum(text).has()); },
      [&] { rapidjson_parse_once(text); });
  state.SetBytesProcessed(state.iterations() * text.size());
}

void rapidjson_write_once(const rapidjson::Document &doc) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  doc.Accept(writer);
  benchmark::DoNotOptimize(buffer.GetSize());
}

void datum_write_once(const ql::datum_t &d) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  d.write_json(&writer);
  benchmark::DoNotOptimize(buffer.GetSize());
}

void BM_json_write_rapidjson(benchmark::State &state) {
  const std::string &text = document(state.range(0));
  rapidjson::Document doc;
  parse(text, &doc);
  for (auto _ : state) rapidjson_write_once(doc);
  state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_json_write_datum(benchmark::State &state) {
  const std::string &text = document(state.range(0));
  ql::datum_t d = to_datum(text);
  rapidjson::Document doc;
  parse(text, &doc);
  run_against<thread_cpu_clock_t>(
      state, "ours/rapidjson_time", [&] { datum_write_once(d); }, [&] { rapidjson_write_once(doc); });
  state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_json_write_stored(benchmark::State &state) {
  const std::string &text = document(state.range(0));
  const ql::datum_t in_memory = to_datum(text);
  const ql::datum_t d = stored(in_memory);
  run_against<thread_cpu_clock_t>(
      state, "stored/in_memory_time", [&] { datum_write_once(d); }, [&] { datum_write_once(in_memory); });
  state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_binary_serialize(benchmark::State &state) {
  ql::datum_t d = to_datum(document(state.range(0)));
  for (auto _ : state) {
    write_message_t wm;
    datum_serialize(&wm, d, datum_serialization_check_t::CHECK_NESTED);
    benchmark::DoNotOptimize(wm.size());
  }
}

// Reading a stored document and then every value in it (the body is read lazily, so the walk is the real cost).
void walk(const ql::datum_t &d, size_t *count) {
  ++*count;
  if (d.get_type() == ql::datum_t::R_ARRAY) {
    for (size_t i = 0; i < d.arr_size(); ++i) walk(d.get(i), count);
  } else if (d.get_type() == ql::datum_t::R_OBJECT) {
    for (size_t i = 0; i < d.obj_size(); ++i) walk(d.get_pair(i).second, count);
  }
}

void BM_binary_deserialize_and_walk(benchmark::State &state) {
  ql::datum_t d = to_datum(document(state.range(0)));
  write_message_t wm;
  datum_serialize(&wm, d, datum_serialization_check_t::CHECK_NESTED);
  vector_stream_t out;
  send_write_message(&out, &wm);
  const std::vector<char> &bytes = out.vector();
  for (auto _ : state) {
    buffer_read_stream_t in(bytes.data(), bytes.size());
    ql::datum_t back;
    datum_deserialize(&in, &back);
    size_t count = 0;
    walk(back, &count);
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_compare_equal_documents(benchmark::State &state) {
  ql::datum_t a = to_datum(document(state.range(0)));
  ql::datum_t b = to_datum(document(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.cmp(b));
  }
}

void BM_compare_equal_stored(benchmark::State &state) {
  const ql::datum_t a = to_datum(document(state.range(0)));
  const ql::datum_t b = to_datum(document(state.range(0)));
  const ql::datum_t stored_a = stored(a), stored_b = stored(b);
  run_against<thread_cpu_clock_t>(
      state, "stored/in_memory_time", [&] { benchmark::DoNotOptimize(stored_a.cmp(stored_b)); },
      [&] { benchmark::DoNotOptimize(a.cmp(b)); });
}

// The fields of a record of the documents, each looked up by name once per iteration.
const char *const record_fields[] = {"name", "count", "ratio", "ok", "none", "tags", "at"};
constexpr size_t record_field_count = sizeof(record_fields) / sizeof(record_fields[0]);

void look_up_fields(const ql::datum_t &record) {
  for (const char *name : record_fields) benchmark::DoNotOptimize(record.get_field(name, ql::NOTHROW).has());
}

// The middle record of the document.
ql::datum_t a_record(const ql::datum_t &d) {
  const ql::datum_t records = d.get_field("records");
  return records.get(records.arr_size() / 2);
}

void set_allocations_per_lookup(benchmark::State &state, uint64_t allocations) {
  state.counters["allocations/lookup"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * record_field_count);
  state.SetItemsProcessed(state.iterations() * record_field_count);
}

void BM_field_lookup(benchmark::State &state) {
  const ql::datum_t record = a_record(to_datum(document(state.range(0))));
  const uint64_t allocations_before = allocations_so_far();
  for (auto _ : state) look_up_fields(record);
  set_allocations_per_lookup(state, allocations_so_far() - allocations_before);
}

void BM_field_lookup_stored(benchmark::State &state) {
  const ql::datum_t in_memory = a_record(to_datum(document(state.range(0))));
  const ql::datum_t record = a_record(stored(to_datum(document(state.range(0)))));
  guarantee(record.get_buf_ref() != nullptr);
  const uint64_t allocations_before = allocations_so_far();
  const auto start = thread_cpu_clock_t::now();
  for (auto _ : state) look_up_fields(record);
  const double seconds = seconds_since<thread_cpu_clock_t>(start);
  set_allocations_per_lookup(state, allocations_so_far() - allocations_before);
  set_time_ratio<thread_cpu_clock_t>(state, "stored/in_memory_time", seconds, [&] { look_up_fields(in_memory); });
}

// The sizes are in kilobytes.
BENCHMARK(BM_json_parse_rapidjson)->Arg(1)->Arg(100);
BENCHMARK(BM_json_parse_datum)->Arg(1)->Arg(100);
BENCHMARK(BM_json_write_rapidjson)->Arg(1)->Arg(100);
BENCHMARK(BM_json_write_datum)->Arg(1)->Arg(100);
BENCHMARK(BM_json_write_stored)->Arg(1)->Arg(100);
BENCHMARK(BM_binary_serialize)->Arg(1)->Arg(100);
BENCHMARK(BM_binary_deserialize_and_walk)->Arg(1)->Arg(100);
BENCHMARK(BM_compare_equal_documents)->Arg(1)->Arg(100);
BENCHMARK(BM_compare_equal_stored)->Arg(1)->Arg(100);
// A record is the same in both documents.
BENCHMARK(BM_field_lookup)->Arg(1);
BENCHMARK(BM_field_lookup_stored)->Arg(1);

}  // namespace
