#pragma once
// Test helpers for datum code: datums from JSON text, datums back to compact JSON text, datums read back from their
// serialized bytes, and a check of the query error an operation raises.

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "base/archive/buffer_stream.hpp"
#include "base/archive/vector_stream.hpp"
#include "datum/configured_limits.hpp"
#include "datum/datum.hpp"
#include "datum/datum_json.hpp"
#include "datum/error.hpp"
#include "datum/quql_version.hpp"
#include "datum/serialize_datum.hpp"

namespace test_support {

// Parses the text with RapidJSON (iteratively, so deep input needs no deep stack; numbers at full precision) and
// reads it with ql::to_datum. Text that does not parse throws std::invalid_argument; the datum errors of the reader
// pass through. Deep input must be read inside a coroutine, as the reader's recursion is guarded there.
inline ql::datum_t parse_json(const std::string &text,
                              const ql::configured_limits_t &limits = ql::configured_limits_t(),
                              quql_version_t version = quql_version_t::LATEST) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
  if (doc.HasParseError()) {
    throw std::invalid_argument(std::string("test JSON does not parse: ") +
                                rapidjson::GetParseError_En(doc.GetParseError()) + " at offset " +
                                std::to_string(doc.GetErrorOffset()));
  }
  return ql::to_datum(doc, limits, version);
}

// The datum as compact JSON text.
inline std::string to_json(const ql::datum_t &d) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  d.write_json(&writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The JSON text of a string datum of these bytes.
inline std::string string_json(const std::string &s) { return to_json(ql::datum_t(s)); }

// The datum read back from its serialized bytes: arrays and objects then stay in the bytes, read element by element.
inline ql::datum_t stored(const ql::datum_t &d) {
  write_message_t wm;
  // A value may serialize with flags (its extrema, say) and still read back whole.
  datum_serialize(&wm, d, datum_serialization_check_t::CHECK_NESTED);
  vector_stream_t out;
  EXPECT_EQ(0, send_write_message(&out, &wm));
  buffer_read_stream_t in(out.vector().data(), out.vector().size());
  ql::datum_t back;
  EXPECT_EQ(archive_result_t::SUCCESS, datum_deserialize(&in, &back));
  return back;
}

// Runs the operation and expects it to raise a query error of the given type with exactly the given text.
template <class operation_t>
void expect_query_error(operation_t &&operation, ql::base_exc_t::type_t type, const std::string &message) {
  try {
    operation();
    ADD_FAILURE() << "no error raised; expected: " << message;
  } catch (const ql::base_exc_t &e) {
    EXPECT_EQ(type, e.get_type()) << e.what();
    EXPECT_EQ(message, e.what());
  }
}

}  // namespace test_support
