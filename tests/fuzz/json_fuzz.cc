// JSON text from clients, through both parsers the query layers use: the JSON tree of older query-language versions
// (its own parser and printers) and the query layer's reading with RapidJSON (numbers read exactly from their text),
// each turned into a datum (or refused with a query error). A tree that
// parses must print as text that parses into a tree that prints the same; a datum made from either must survive the
// binary round trip.

#include <rapidjson/document.h>
#include <stddef.h>
#include <stdint.h>

#include <cmath>
#include <string>

#include "cjson/cJSON.hpp"
#include "cjson/json.hpp"
#include "datum/configured_limits.hpp"
#include "datum/datum_json.hpp"
#include "datum/serialize_datum.hpp"
#include "query/term_json.hpp"
#include "support/fuzz_support.hpp"

namespace {

void check_datum(const ql::datum_t &d) {
  fuzz::check_round_trip(
      d, [](read_stream_t *s, ql::datum_t *out) { return datum_deserialize(s, out); },
      [](write_message_t *wm, const ql::datum_t &x) {
        datum_serialize(wm, x, datum_serialization_check_t::CHECK_NESTED);
      });
}

// Whether every number in the tree is finite. The parser takes numbers as the C library reads them, so "1e999" and
// "-nan" parse; printing such a number is a broken invariant, so only finite trees are printed here.
bool all_finite(const cJSON *item) {
  for (; item != nullptr; item = item->next) {
    if ((item->type & 0xff) == cJSON_Number && !std::isfinite(item->valuedouble)) {
      return false;
    }
    if (!all_finite(item->child)) {
      return false;
    }
  }
  return true;
}

void check_tree(const std::string &text) {
  cJSON *tree = cJSON_Parse(text.c_str());
  if (tree == nullptr) {
    return;
  }
  if (all_finite(tree)) {
    const std::string printed = cJSON_print_unformatted_std_string(tree);
    cJSON *again = cJSON_Parse(printed.c_str());
    if (again == nullptr || cJSON_print_unformatted_std_string(again) != printed ||
        cJSON_print_std_string(again) != cJSON_print_std_string(tree)) {
      fuzz::fail("a printed JSON tree does not parse back the same", text);
    }
    cJSON_Delete(again);
  }
  try {
    check_datum(ql::to_datum(tree, ql::configured_limits_t(), quql_version_t::LATEST));
  } catch (const ql::base_exc_t &) {
    // Not a datum: a number that is not finite, bad UTF-8, a duplicate key, a bad pseudo-type object.
  }
  cJSON_Delete(tree);
}

void check_document(const std::string &text) {
  rapidjson::Document doc;
  if (!ql::parse_json_copy(text.data(), text.size(), &doc)) {
    return;
  }
  try {
    check_datum(ql::to_datum(doc, ql::configured_limits_t(), quql_version_t::LATEST));
  } catch (const ql::base_exc_t &) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz::plant_seeds(
      *argc, *argv,
      {"null", "[1, -2.5e3, \"a\\u00e9\\n\", true, {}]", R"({"a": {"b": [[], {"c": null}]}, "d": "e"})",
       R"({"$quql_type$": "TIME", "epoch_time": 1, "timezone": "Z"})", R"({"$quql_type$": "BINARY", "data": "AAEC"})",
       "[[[[[[[[[[]]]]]]]]]]", "\"\\ud83d\\ude00\"", "[-nan, 1e999]",
       "[3.40040000040040000005e-333]"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The tree's parser reads NUL-terminated text; what follows a NUL is not part of it.
  const std::string text(reinterpret_cast<const char *>(data), size);
  check_tree(text);
  check_document(text);
  return 0;
}
