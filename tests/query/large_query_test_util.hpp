#pragma once
// Test helpers for large query texts: a client query read as the front end reads a large frame, its long arrays of
// bare literals held as datums, and its answer as a client gets it.

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "query/held_literals.hpp"
#include "query/query_answer_test_util.hpp"
#include "query/term_json.hpp"

namespace test_support {

inline std::unique_ptr<ql::json_term_storage_t> make_large_query(const std::string &text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  rapidjson::Document doc;
  ql::held_literals_t held;
  if (ql::parse_large_json_in_place(buffer.data(), &doc, &held).IsError()) {
    throw std::invalid_argument("test JSON does not parse: " + text);
  }
  return std::make_unique<ql::json_term_storage_t>(std::move(buffer), std::move(doc), std::move(held));
}

// The START query read as a large text, answered as the query server answers it.
inline answer_t answer_large_query(ql::query_cache_t *cache, const std::string &query) {
  return answer_made_query(cache, [&]() { return make_large_query(query); });
}

}  // namespace test_support
