#pragma once
// Test helpers for terms: a client query stored from its JSON text as the front end stores it, a term tree parsed
// and walked, and JSON values back to compact text.

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "query/qmo_backtrace.hpp"
#include "query/term_json.hpp"
#include "query/term_storage.hpp"
#include "query/term_walker.hpp"

namespace test_support {

// The text copied into a buffer with a final zero byte and parsed in place in it.
inline std::pair<std::vector<char>, rapidjson::Document> parse_in_buffer(const std::string &text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  rapidjson::Document doc;
  if (!ql::parse_json_in_place(&buffer, &doc)) {
    throw std::invalid_argument("test JSON does not parse: " + text);
  }
  return {std::move(buffer), std::move(doc)};
}

// A client query; a query of the wrong shape throws ql::bt_exc_t.
inline std::unique_ptr<ql::json_term_storage_t> make_query(const std::string &text) {
  auto parsed = parse_in_buffer(text);
  return std::make_unique<ql::json_term_storage_t>(std::move(parsed.first), std::move(parsed.second));
}

inline std::string json_text(const rapidjson::Value &value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  ql::write_json_value(value, &writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// A term tree that has been walked, with the frames the walk registered (or none), kept alive together.
struct walked_term_t {
  explicit walked_term_t(const std::string &text, bool with_frames = true) : buffer(parse_in_buffer(text)) {
    ql::preprocess_term_tree(&buffer.second, &buffer.second.GetAllocator(), with_frames ? &frames : nullptr);
  }
  std::string text() const { return json_text(buffer.second); }
  ql::raw_term_t root() const { return ql::raw_term_t(&buffer.second); }

  std::pair<std::vector<char>, rapidjson::Document> buffer;
  ql::backtrace_frames_t frames;
};

}  // namespace test_support
