// The store's stop on secondary-index descriptions it can't use: indexes of releases no longer supported and
// descriptions with bytes left over.

#include "store/btree_sindex_description.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace btree_sindex_description_test {

// The current bytes of an index over the row itself, with one byte replaced.
std::vector<char> with_byte(size_t at, int value) {
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  std::vector<char> bytes = serialize_index_description(
      sindex_description_t(ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.var(1)).root_term())),
                           sindex_multi_bool_t::SINGLE, sindex_geo_bool_t::REGULAR));
  bytes.at(at) = static_cast<char>(value);
  return bytes;
}

void throw_obsolete(obsolete_quql_version_t) { throw 0; }

TEST(SindexDescription, TheStoreStopsOnObsoleteIndexesAndIncompleteReads) {
  EXPECT_TRUE(test_support::exits_with(
      [] {
        sindex_description_t read;
        read_index_description_or_stop(with_byte(1, 1), &read);
      },
      1, "Encountered an index from before Quillmoor 1.16, which is no longer supported.  You can use Quillmoor 2.1 "
         "to update your secondary index."));
  EXPECT_TRUE(test_support::exits_with(
      [] {
        sindex_description_t read;
        read_index_description_or_stop(with_byte(0, 0), &read);
      },
      1, "Encountered a Quillmoor 1.13 secondary index, which is no longer supported.  You can use Quillmoor 2.0.5 to "
         "update your secondary index."));
  EXPECT_TRUE(test_support::stops_with(
      [] {
        std::vector<char> bytes = with_byte(0, 8);
        bytes.push_back(0);
        sindex_description_t read;
        read_index_description(bytes, &read, throw_obsolete);
      },
      "An sindex description was incompletely deserialized."));
}

}  // namespace btree_sindex_description_test
}  // namespace
