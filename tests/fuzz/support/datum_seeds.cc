// Seed datums: parsed from JSON texts, with the kinds JSON has no text for added.

#include "support/datum_seeds.hpp"

#include <rapidjson/document.h>

#include "datum/configured_limits.hpp"
#include "datum/datum_json.hpp"
#include "datum/serialize_datum.hpp"
#include "support/fuzz_support.hpp"

namespace fuzz {

// Parses the texts first and then appends the binary, minval, maxval and long array datums.
// Callers number their seed files by position, so new entries are best added at the end.
std::vector<ql::datum_t> seed_datums() {
  const char *texts[] = {
      "null",
      "true",
      "-7",
      "2.5",
      "1e300",
      "\"\"",
      "\"text\"",
      "[]",
      "[1,\"a\",[null,false]]",
      R"({"a":1,"b":{"c":[2,3]},"d":"e"})",
      R"({"$quql_type$":"TIME","epoch_time":1.5,"timezone":"+01:00"})",
      R"([{"k":[[[]]]},{"k":{"l":{}}},"x","y","z"])",
  };
  std::vector<ql::datum_t> out;
  for (const char *text : texts) {
    // The outcome of the parse is not looked at, so each text in the list has to be valid JSON.
    rapidjson::Document doc;
    doc.Parse(text);
    out.push_back(ql::to_datum(doc, ql::configured_limits_t::unlimited, quql_version_t::LATEST));
  }
  // The length is given because the bytes start with a zero, at which a string built from the bare
  // literal would end.
  out.push_back(ql::datum_t::binary(datum_string_t(std::string("\0\1\xff", 3))));
  out.push_back(ql::datum_t::minval());
  out.push_back(ql::datum_t::maxval());
  // An array long enough for offsets of two bytes.
  std::vector<ql::datum_t> long_array(300, ql::datum_t(1.0));
  // 300 elements pass 255, the highest offset one byte can hold, even at one byte each.
  out.push_back(ql::datum_t(std::move(long_array), ql::configured_limits_t::unlimited));
  return out;
}

std::string datum_bytes(const ql::datum_t &d) {
  write_message_t wm;
  datum_serialize(&wm, d, datum_serialization_check_t::CHECK_NESTED);
  return written(wm);
}

}  // namespace fuzz
