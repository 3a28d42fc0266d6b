// Index definitions: when two are the same definition, the byte form written, and the refusals of bytes out of range.

#include "query/sindex_definition.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/buffer_stream.hpp"
#include "base/archive/vector_stream.hpp"
#include "query/func_term.hpp"
#include "query/minidriver.hpp"

namespace {
namespace sindex_definition_test {

// An index of every row under a constant.
ql::wire_func_t constant_func(double value) {
  // The body ignores the row it is given, so the constant alone tells two of these functions
  // apart. Each call compiles a new function, and the equality test uses this to compare
  // definitions that share no function object.
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  return ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.expr(ql::datum_t(value))).root_term()));
}

// The version is fixed at v2_0, so a test that needs another one has to change a copy.
sindex_definition_t definition(double value, sindex_multi_bool_t multi, sindex_geo_bool_t geo) {
  sindex_definition_t d;
  d.func = constant_func(value);
  d.func_version = quql_version_t::v2_0;
  d.multi = multi;
  d.geo = geo;
  return d;
}

// Goes through the general serializer at the cluster version, while the reads below call
// deserialize_sindex_definition directly. A result of 0 from send_write_message means the whole
// message was sent.
std::vector<char> bytes_of(const sindex_definition_t &d) {
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, d);
  vector_stream_t out;
  EXPECT_EQ(0, send_write_message(&out, &wm));
  return out.vector();
}

// Writes the function alone, which lets a test build the expected definition bytes without
// spelling out the function's own form.
std::vector<char> func_bytes_of(const ql::wire_func_t &f) {
  write_message_t wm;
  serialize_wire_func(&wm, f);
  vector_stream_t out;
  EXPECT_EQ(0, send_write_message(&out, &wm));
  return out.vector();
}

TEST(SindexDefinition, Equality) {
  const sindex_definition_t base = definition(1, sindex_multi_bool_t::SINGLE, sindex_geo_bool_t::REGULAR);
  // Copied from base so that the version is the one difference between the two.
  sindex_definition_t other_version = base;
  other_version.func_version = quql_version_t::LATEST;
  const struct {
    const char *what;
    sindex_definition_t other;
    bool equal;
  } cases[] = {
      {"the same function built again", definition(1, sindex_multi_bool_t::SINGLE, sindex_geo_bool_t::REGULAR), true},
      {"another function", definition(2, sindex_multi_bool_t::SINGLE, sindex_geo_bool_t::REGULAR), false},
      {"only geo differs", definition(1, sindex_multi_bool_t::SINGLE, sindex_geo_bool_t::GEO), false},
      {"only multi differs", definition(1, sindex_multi_bool_t::MULTI, sindex_geo_bool_t::REGULAR), false},
      {"only the version differs", other_version, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.equal, base == c.other) << c.what;
    // Compared the other way round too, since equality has to be symmetric.
    EXPECT_EQ(c.equal, c.other == base) << c.what;
  }
}

TEST(SindexDefinition, WritesTheFunctionThenThreeBytesAndReadsThemBack) {
  for (sindex_multi_bool_t multi : {sindex_multi_bool_t::SINGLE, sindex_multi_bool_t::MULTI}) {
    for (sindex_geo_bool_t geo : {sindex_geo_bool_t::REGULAR, sindex_geo_bool_t::GEO}) {
      const sindex_definition_t written = definition(3, multi, geo);
      const std::vector<char> bytes = bytes_of(written);
      std::vector<char> expected = func_bytes_of(written.func);
      // 5 is the byte of v2_0, the version that definition() sets.
      expected.push_back(5);
      expected.push_back(static_cast<char>(multi));
      expected.push_back(static_cast<char>(geo));
      EXPECT_EQ(expected, bytes);
      // The bytes were written once at the cluster version, and both of these versions have to
      // read that same form.
      for (cluster_version_t version : {cluster_version_t::v2_2, cluster_version_t::v2_3}) {
        buffer_read_stream_t in(bytes.data(), bytes.size());
        sindex_definition_t read;
        ASSERT_EQ(archive_result_t::SUCCESS, deserialize_sindex_definition(version, &in, &read));
        EXPECT_TRUE(read == written);
      }
    }
  }
}

TEST(SindexDefinition, RefusesBytesOutOfRange) {
  const std::vector<char> good = bytes_of(definition(3, sindex_multi_bool_t::SINGLE, sindex_geo_bool_t::REGULAR));
  // The last three bytes are version, multi and geo. In a definition of 40 bytes they would sit at
  // offsets 37, 38 and 39.
  const size_t version_at = good.size() - 3;
  const struct {
    const char *what;
    size_t offset;
    char byte;
  } cases[] = {
      {"version 7", version_at, 7},    {"version 1", version_at, 1},    {"version -1", version_at, -1},
      {"multi 2", version_at + 1, 2},  {"geo 2", version_at + 2, 2},
  };
  for (const auto &c : cases) {
    std::vector<char> bytes = good;
    bytes[c.offset] = c.byte;
    buffer_read_stream_t in(bytes.data(), bytes.size());
    // Function, multi and geo all differ from those in the bytes, so a refused read that had
    // already stored one of them would fail the comparison below.
    sindex_definition_t read = definition(9, sindex_multi_bool_t::MULTI, sindex_geo_bool_t::GEO);
    EXPECT_EQ(archive_result_t::RANGE_ERROR, deserialize_sindex_definition(cluster_version_t::CLUSTER, &in, &read))
        << c.what;
    EXPECT_TRUE(read == definition(9, sindex_multi_bool_t::MULTI, sindex_geo_bool_t::GEO)) << c.what;
  }
  // Drops the geo byte. The function, version and multi flag are still whole, so the read runs out
  // at the very last field.
  buffer_read_stream_t cut(good.data(), good.size() - 1);
  sindex_definition_t read;
  EXPECT_EQ(archive_result_t::SOCK_EOF, deserialize_sindex_definition(cluster_version_t::CLUSTER, &cut, &read));
}

}  // namespace sindex_definition_test
}  // namespace
