// The pool of a client query's document: the first chunk follows the text's length within its bounds; a document
// parsed into it, small, deep, past its first chunk or read by the large reader, reads and is charged as one with a
// pool of its own; a bad string is refused with the datum layer's message.

#include "query/term_json_memory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "datum/datum.hpp"
#include "datum/error.hpp"
#include "query/held_literals.hpp"
#include "query/term_json.hpp"
#include "query/term_storage.hpp"

namespace {
namespace term_json_memory_test {

TEST(QueryJsonMemory, FirstChunkFollowsTheTextWithinItsBounds) {
  const std::vector<std::pair<size_t, size_t>> cases = {{0, 4096}, {100, 4896}, {1000, 12096}, {3584, 32768}};
  for (const auto &[text_bytes, chunk_bytes] : cases) {
    EXPECT_EQ(chunk_bytes, ql::query_json_memory_t::first_chunk_bytes(text_bytes)) << text_bytes;
  }
  EXPECT_NE(nullptr, ql::query_json_memory_t(3584).allocator());
  EXPECT_EQ(nullptr, ql::query_json_memory_t(3585).allocator());
}

std::string compact(const rapidjson::Value &value) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  ql::write_json_value(value, &writer);
  return std::string(out.GetString(), out.GetSize());
}

// A query array of that many small numbers: its values take eight times its text.
std::string many_numbers(int count) {
  std::string text = "[1,[2,[";
  for (int i = 0; i < count; ++i) text += i == 0 ? "7" : ",7";
  return text + "]]]";
}

// The text parsed into the document, which then grows by that many numbers, as a walk may grow it.
void parse_and_grow(std::vector<char> *buffer, rapidjson::Document *doc, ql::held_literals_t *held, bool large_reader,
                    int growth) {
  const rapidjson::ParseResult parsed = large_reader ? ql::parse_large_json_in_place(buffer->data(), doc, held)
                                                     : ql::parse_json_in_place_result(buffer->data(), doc);
  ASSERT_FALSE(parsed.IsError());
  for (int i = 0; i < growth; ++i) {
    (*doc)[1].PushBack(rapidjson::Value(i), doc->GetAllocator());
  }
}

// The document reads as one with a pool of its own does, after the move into its storage; the charge is the same
// where the document fits its first chunk, and for a text too long for a pool of this kind.
TEST(QueryJsonMemory, DocumentsReadAndAreChargedAsWithAPoolOfTheirOwn) {
  struct case_t {
    std::string name;
    std::string text;
    bool large_reader;
    int growth;
    bool same_charge;
  };
  const std::vector<case_t> cases = {
      {"small", R"([1,[15,[[14,["db"]],"table"]],{"db":[14,["test"]]}])", false, 0, true},
      {"small, grown past its first chunk", R"([1,[15,[[14,["db"]],"table"]]])", false, 3000, false},
      {"deep", "[1," + std::string(1700, '[') + std::string(1700, ']') + "]", false, 0, true},
      {"the longest pooled text", many_numbers(1785), false, 0, true},
      {"too long for a pool", many_numbers(20000), false, 0, true},
      {"large reader", many_numbers(20000), true, 5000, true},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> own_buffer(c.text.begin(), c.text.end());
    own_buffer.push_back('\0');
    std::vector<char> buffer = own_buffer;
    rapidjson::Document own;
    ql::held_literals_t own_held;
    parse_and_grow(&own_buffer, &own, &own_held, c.large_reader, c.growth);

    ql::query_json_memory_t memory(c.text.size());
    rapidjson::Document doc(memory.allocator());
    ql::held_literals_t held;
    parse_and_grow(&buffer, &doc, &held, c.large_reader, c.growth);
    EXPECT_LE(doc.GetAllocator().Size(), doc.GetAllocator().Capacity());
    rapidjson::Document moved(std::move(doc));
    EXPECT_EQ(compact(own), compact(moved));
    ql::json_term_storage_t storage(std::move(buffer), std::move(memory), std::move(moved), std::move(held));
    if (c.same_charge) {
      EXPECT_EQ(own.GetAllocator().Capacity(), storage.parsed_bytes());
    } else {
      EXPECT_LE(own.GetAllocator().Capacity(), storage.parsed_bytes());
    }
  }
}

TEST(QueryJsonMemory, BadStringIsRefusedWithTheDatumLayersMessage) {
  const std::string bad = "ab\xff";
  std::string message;
  try {
    ql::check_str_validity(bad);
  } catch (const ql::datum_exc_t &e) {
    message = e.what();
  }
  ASSERT_FALSE(message.empty());
  const std::string text = "[1,[14,[\"" + bad + "\"]]]";
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  ql::query_json_memory_t memory(text.size());
  rapidjson::Document doc(memory.allocator());
  ASSERT_TRUE(ql::parse_json_in_place(&buffer, &doc));
  try {
    ql::json_term_storage_t storage(std::move(buffer), std::move(memory), std::move(doc), ql::held_literals_t());
    ADD_FAILURE() << "accepted";
  } catch (const ql::bt_exc_t &e) {
    EXPECT_EQ(message, e.message());
  }
}

}  // namespace term_json_memory_test
}  // namespace
