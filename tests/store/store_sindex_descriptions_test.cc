// A store's parsed index descriptions: one compiled function per stored definition, shared by its readers; another
// definition gets its own; an obsolete one still stops the server.

#include "store/store_sindex_descriptions.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace store_sindex_descriptions_test {

// The bytes of an index whose function gives the number n, whatever the row.
std::vector<char> index_bytes(int n, sindex_multi_bool_t multi = sindex_multi_bool_t::SINGLE) {
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  return serialize_index_description(sindex_description_t(
      ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.expr(n)).root_term())), multi, sindex_geo_bool_t::REGULAR));
}

TEST(StoreSindexDescriptions, ADefinitionIsCompiledOnceAndSharedByItsReaders) {
  store_sindex_descriptions_t descriptions;
  const sindex_description_t first = descriptions.get(index_bytes(1));
  const sindex_description_t again = descriptions.get(index_bytes(1));
  EXPECT_EQ(first.mapping.get_func().get(), again.mapping.get_func().get());
  const sindex_description_t multi = descriptions.get(index_bytes(1, sindex_multi_bool_t::MULTI));
  EXPECT_NE(first.mapping.get_func().get(), multi.mapping.get_func().get());
  EXPECT_EQ(sindex_multi_bool_t::SINGLE, first.multi);
  EXPECT_EQ(sindex_multi_bool_t::MULTI, multi.multi);
  // Past its bound the cache starts over: a definition is compiled anew, and what a reader held stays whole.
  for (int n = 2; n < 200; ++n) {
    EXPECT_EQ(sindex_multi_bool_t::SINGLE, descriptions.get(index_bytes(n)).multi);
  }
  const sindex_description_t later = descriptions.get(index_bytes(1));
  EXPECT_NE(first.mapping.get_func().get(), later.mapping.get_func().get());
  EXPECT_EQ(first.mapping.get_func()->print_source(), later.mapping.get_func()->print_source());
}

TEST(StoreSindexDescriptions, AnObsoleteDefinitionStopsTheServer) {
  EXPECT_TRUE(test_support::exits_with(
      [] {
        std::vector<char> bytes = index_bytes(1);
        bytes.at(1) = 1;
        store_sindex_descriptions_t descriptions;
        (void)descriptions.get(bytes);
      },
      1, "Encountered an index from before Quillmoor 1.16, which is no longer supported.  You can use Quillmoor 2.1 "
         "to update your secondary index."));
}

}  // namespace store_sindex_descriptions_test
}  // namespace
