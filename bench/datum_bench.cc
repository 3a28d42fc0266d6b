// Costs of datum values: JSON text to datum and back for a 1 KB and a 100 KB document, beside RapidJSON's own parse
// and write of the same text (so that the ratio shows what the datum layer adds), the binary form both ways, and the
// comparison of two equal documents.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "containers/archive/buffer_stream.hpp"
#include "containers/archive/vector_stream.hpp"
#include "qmo_protocol/datum.hpp"
#include "qmo_protocol/datum_json.hpp"
#include "qmo_protocol/serialize_datum.hpp"

namespace {

// A document of about `bytes` bytes of JSON: an array of records with strings, numbers, booleans, nulls and a
// nested object and array each.
std::string make_document(size_t bytes) {
  std::string text = "{\"id\": \"doc\", \"records\": [";
  for (int i = 0; text.size() < bytes; ++i) {
    if (i > 0)
      text += ", ";
    text += "{\"name\": \"record number " + std::to_string(i) + "\", \"count\": " + std::to_string(i * 37) +
            ", \"ratio\": " + std::to_string(i / 7.0) + ", \"ok\": " + (i % 2 ? "true" : "false") +
            ", \"none\": null, \"tags\": [\"a\", \"b\", " + std::to_string(i) + "], \"at\": {\"x\": 1.5, \"y\": -2}}";
  }
  text += "]}";
  return text;
}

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

void BM_json_parse_rapidjson(benchmark::State &state) {
  const std::string &text = document(state.range(0));
  for (auto _ : state) {
    rapidjson::Document doc;
    parse(text, &doc);
    benchmark::DoNotOptimize(doc.IsObject());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_json_parse_datum(benchmark::State &state) {
  const std::string &text = document(state.range(0));
  for (auto _ : state) {
    ql::datum_t d = to_datum(text);
    benchmark::DoNotOptimize(d.has());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_json_write_rapidjson(benchmark::State &state) {
  const std::string &text = document(state.range(0));
  rapidjson::Document doc;
  parse(text, &doc);
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetSize());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_json_write_datum(benchmark::State &state) {
  const std::string &text = document(state.range(0));
  ql::datum_t d = to_datum(text);
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    d.write_json(&writer);
    benchmark::DoNotOptimize(buffer.GetSize());
  }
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

// The sizes are in kilobytes.
BENCHMARK(BM_json_parse_rapidjson)->Arg(1)->Arg(100);
BENCHMARK(BM_json_parse_datum)->Arg(1)->Arg(100);
BENCHMARK(BM_json_write_rapidjson)->Arg(1)->Arg(100);
BENCHMARK(BM_json_write_datum)->Arg(1)->Arg(100);
BENCHMARK(BM_binary_serialize)->Arg(1)->Arg(100);
BENCHMARK(BM_binary_deserialize_and_walk)->Arg(1)->Arg(100);
BENCHMARK(BM_compare_equal_documents)->Arg(1)->Arg(100);

}  // namespace
