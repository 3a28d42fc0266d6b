// Tests of the index-function blob: its layout, and index creation from the blob that index status reports, with
// the refusals of blobs that are not one, can't be read or hold an index of a release no longer supported.
#include "query/terms/sindex_blob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/vector_stream.hpp"
#include "datum/base64.hpp"
#include "query/terms/cluster_test_util.hpp"

namespace {
namespace sindex_blob_test {

using namespace test_support;

// Its 21 characters fill offsets 0 to 20 of a blob, so the tests below find the serialization
// version at offset 21 and the original version at offset 22.
const std::string PREFIX = "$quql_index_function$";

// The identity index with its version, multi and geo set explicitly, so that the layout and
// round-trip tests can see each of the three carried through a blob.
sindex_definition_t old_multi_geo_index() {
  sindex_definition_t definition = fake_cluster_t::identity_index();
  definition.func_version = quql_version_t::v2_0;
  definition.multi = sindex_multi_bool_t::MULTI;
  definition.geo = sindex_geo_bool_t::GEO;
  return definition;
}

// Uses the real serializer, so the layout test fixes what surrounds the function, not the encoding
// of the function itself.
std::string func_bytes(const ql::wire_func_t &func) {
  write_message_t wm;
  serialize_wire_func(&wm, func);
  vector_stream_t out;
  EXPECT_EQ(0, send_write_message(&out, &wm));
  return std::string(out.vector().begin(), out.vector().end());
}

TEST(SindexBlobTest, Layout) {
  const sindex_definition_t definition = old_multi_geo_index();
  const std::string blob = ql::index_definition_to_blob(definition);
  // After the prefix come the serialization version, three more version bytes, the function and
  // two flag bytes, multi being the first of those. The literals can be written this way only
  // because they hold no zero byte, which would end them early.
  EXPECT_EQ(PREFIX + "\x08\x05\x05\x06" + func_bytes(definition.func) + "\x01\x01", blob);
  const ql::val_t value(ql::datum_t::binary(datum_string_t(blob)), ql::backtrace_id_t::empty());
  // The blob's own version comes back; index creation replaces it.
  EXPECT_TRUE(definition == ql::index_definition_from_blob(blob, value));
}

// A binary datum of the driver's wire form, its base64 text on one line.
std::string binary_json(const std::string &bytes) {
  std::string data = encode_base64(bytes);
  // Line breaks in the encoder's output have to go: JSON allows no raw control characters inside a
  // string.
  std::erase(data, '\r');
  std::erase(data, '\n');
  return R"js({"$quql_type$": "BINARY", "data": ")js" + data + "\"}";
}

// Both name and function are spliced in unescaped, so the name must hold no quote and the function
// must already be JSON. Optargs must bring their own leading comma, as in `, {"multi": false}`.
// The function is argument 2 of the term, hence the "[2]" in the backtraces expected below.
std::string create_from(const std::string &name, const std::string &function, const char *optargs = "") {
  return R"js([1, [75, [[15, ["rows"]], ")js" + name + "\", " + function + "]" + optargs + "]]";
}

TEST(SindexBlobTest, CreatesTheIndexThatStatusReported) {
  rows_cluster_t cluster;
  // The source index is put straight into the fake cluster, not created by a query, so the two
  // creations below are the only calls expected at the end.
  cluster.indexes["test.rows"]["m"].first = old_multi_geo_index();
  cluster.indexes["test.rows"]["m"].second.ready = true;
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) {
    const answer_t status = answer_query(cache, R"js([1, [139, [[15, ["rows"]], "m"]]])js");
    ASSERT_EQ("SUCCESS_ATOM", status.type) << status.data;
    // The outer get(0) takes the atom out of the answer's array, the inner one takes the first
    // index out of the status list.
    const std::string function = to_json(parse_json(status.data).get(0).get(0).get_field("function"));
    // Without optargs, multi and geo both come from the blob. With multi given as false, that
    // value wins while geo still comes from the blob.
    expect_answers(cache, {{create_from("copy", function), {"SUCCESS_ATOM", R"js([{"created":1}])js", "", ""}},
                           {create_from("single", function, R"js(, {"multi": false})js"),
                            {"SUCCESS_ATOM", R"js([{"created":1}])js", "", ""}}});
  });
  EXPECT_EQ((std::vector<std::string>{"sindex_create test.rows copy v6 multi geo function(_var2) { return _var2; }",
                                      "sindex_create test.rows single v6 single geo function(_var2) { return _var2; }"}),
            cluster.calls_holding({"sindex_create"}));
}

TEST(SindexBlobTest, RefusesWhatIsNoIndexFunction) {
  const std::string good = ql::index_definition_to_blob(fake_cluster_t::identity_index());
  // Works on a copy, so each case differs from the good blob in one byte. An offset past the end
  // throws from at().
  const auto with_byte = [&](size_t at, char byte) {
    std::string blob = good;
    blob.at(at) = byte;
    return blob;
  };
  // If the text is not found, the expectation only records a failure and replace() then throws on
  // npos. Text of another length also needs its length prefix changed: the case that does not
  // compile replaces 0x12 (17 characters and a zero byte) by 0x09 (9 characters, no zero byte).
  const auto replaced = [](std::string blob, const std::string &from, const std::string &to) {
    const size_t at = blob.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return blob.replace(at, from.size(), to);
  };
  const char *const not_one =
      R"js(["Cannot create an sindex except from a quql_index_function returned from `index_status` in the field `function`."])js";
  // Also expected when the blob ends before the original version byte, not just for old values in
  // the two version bytes.
  const char *const v1_13 =
      R"js(["Attempted to import a Quillmoor 1.13 secondary index, which is no longer supported.  This secondary index may be updated by importing into Quillmoor 2.0."])js";
  const char *const before_1_16 =
      R"js(["Attempted to import a secondary index from before Quillmoor 1.16, which is no longer supported.  This secondary index may be updated by importing into Quillmoor 2.1."])js";
  // The inner text brings its own full stop, so the message ends in ".).".
  const auto uninterpretable = [](const char *inner) {
    return std::string(R"js(["Binary blob passed to index create could not be interpreted as a quql_index_function ()js") +
           inner + ").\"]";
  };
  const struct {
    const char *what;
    // A std::string because blobs can hold zero bytes; the cases that write such bytes in a
    // literal pass its length explicitly.
    std::string blob;
    answer_t answer;
  } cases[] = {
      {"a byte of the prefix changed", with_byte(3, 'X'), {"RUNTIME_ERROR", not_one, "QUERY_LOGIC", "[2]"}},
      {"shorter than the prefix", PREFIX.substr(0, 20), {"RUNTIME_ERROR", not_one, "QUERY_LOGIC", "[2]"}},
      {"no bytes", "", {"RUNTIME_ERROR", not_one, "QUERY_LOGIC", "[2]"}},
      {"only the prefix", PREFIX, {"RUNTIME_ERROR", v1_13, "QUERY_LOGIC", "[2]"}},
      {"only the serialization version", PREFIX + "\x08", {"RUNTIME_ERROR", v1_13, "QUERY_LOGIC", "[2]"}},
      {"serialization version 1", with_byte(21, 1), {"RUNTIME_ERROR", v1_13, "QUERY_LOGIC", "[2]"}},
      {"original version 0", with_byte(22, 0), {"RUNTIME_ERROR", v1_13, "QUERY_LOGIC", "[2]"}},
      {"original version 1", with_byte(22, 1), {"RUNTIME_ERROR", before_1_16, "QUERY_LOGIC", "[2]"}},
      {"serialization version 9", with_byte(21, 9),
       {"RUNTIME_ERROR", R"js(["Unrecognized secondary index version, secondary index not created."])js", "INTERNAL",
        "[]"}},
      {"cut inside the function", good.substr(0, good.size() - 5),
       {"RUNTIME_ERROR",
        uninterpretable("Deserialization of sindex description failed with error archive_result_t::SOCK_EOF."),
        "QUERY_LOGIC", "[2]"}},
      {"original version 7", with_byte(22, 7),
       {"RUNTIME_ERROR",
        uninterpretable("Deserialization of original_quql_version failed with error archive_result_t::RANGE_ERROR."),
        "QUERY_LOGIC", "[2]"}},
      {"multi 2", with_byte(good.size() - 2, 2),
       {"RUNTIME_ERROR",
        uninterpretable("Deserialization of sindex description failed with error archive_result_t::RANGE_ERROR."),
        "QUERY_LOGIC", "[2]"}},
      {"a body of no term type", replaced(good, "[10,[[1,-2,0]],0]", "[99999999999,[],0]"),
       {"RUNTIME_ERROR",
        uninterpretable("Deserialization of sindex description failed with error archive_result_t::RANGE_ERROR."),
        "QUERY_LOGIC", "[2]"}},
      // The stored body has no place in the query that brought it.
      {"a body that does not compile",
       replaced(good, std::string("\x12\0\0\0[10,[[1,-2,0]],0]", 22), std::string("\x09\0\0\0[24,[],0]", 13)),
       {"RUNTIME_ERROR", R"js(["Expected 1 or more arguments but found 0."])js", "QUERY_LOGIC", "[]"}},
      {"a byte left over", good + '\0',
       {"RUNTIME_ERROR", uninterpretable("The sindex description is followed by bytes that are not part of it."),
        "QUERY_LOGIC", "[2]"}},
  };
  rows_cluster_t cluster;
  std::vector<case_t> queries;
  // The description doubles as the index name, so it must stay free of quotes and backslashes.
  for (const auto &c : cases) queries.push_back({create_from(c.what, binary_json(c.blob)), c.answer});
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, queries); });
  // Every refusal must come before the cluster is asked to create anything, including the body
  // that is read successfully but does not compile.
  EXPECT_TRUE(cluster.calls_holding({"sindex_create"}).empty());
}

}  // namespace sindex_blob_test
}  // namespace
