// Grouped results and row streams in their byte form: every per-group value type written as its layout says, the
// group of ungrouped data first, reads refusing bad presence bytes and huge counts, and truncated input failing
// at every length.

#include "query/grouped_wire.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "datum/error.hpp"
#include "datum/serialize_datum.hpp"
#include "query/rget_stream.hpp"
#include "shard_wire_test_util.hpp"

namespace {
namespace grouped_wire_test {

using namespace ql;               // NOLINT(build/namespaces)
using namespace shard_wire_test;  // NOLINT(build/namespaces)

// Goes through the real datum serializer, so the expected strings in this file fix the layout
// around a datum and not the encoding of the datum itself.
std::string datum_bytes(const datum_t &d) {
  write_message_t wm;
  datum_serialize(&wm, d, datum_serialization_check_t::REUSE_BUFFERS);
  string_stream_t stream;
  EXPECT_EQ(0, send_write_message(&stream, &wm));
  return stream.str();
}

// The map orders the entries by key whatever order the caller lists them in. Of two entries with
// an equal key, emplace keeps the first.
template <class T>
grouped_t<T> groups(std::vector<std::pair<datum_t, T>> entries) {
  grouped_t<T> g;
  for (auto &entry : entries) g.m.emplace(std::move(entry));
  return g;
}

// The bytes, read back, write the same bytes again; every shorter prefix fails as a stream that ended.
template <class T>
void expect_exact(const grouped_t<T> &value, const std::string &expected) {
  EXPECT_EQ(expected, bytes_of(value));
  grouped_t<T> back;
  size_t left = 0;
  // Asserted, not merely expected, because the checks below mean nothing after a failed read. The
  // zero left over then shows that the reader took the whole input.
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(expected, &back, &left));
  EXPECT_EQ(0u, left);
  EXPECT_EQ(value.m.size(), back.m.size());
  // Compared as bytes, so the value types need no equality of their own.
  EXPECT_EQ(expected, bytes_of(back));
  for (size_t n = 0; n < expected.size(); ++n) {
    // A fresh target for each prefix, since reading into a map that already holds groups breaks a
    // guarantee. The loop starts at length 0, so empty input must fail as well.
    grouped_t<T> partial;
    EXPECT_EQ(archive_result_t::SOCK_EOF, read_back(expected.substr(0, n), &partial)) << "prefix " << n;
  }
}

const datum_t a("a");
const datum_t b("b");

TEST(GroupedWire, EveryValueTypeInItsLayout) {
  {
    SCOPED_TRACE("no groups");
    expect_exact(grouped_t<uint64_t>(), bytes({0}));
  }
  {
    SCOPED_TRACE("counts: the ungrouped data first, counts as varints");
    // Listed with b first, yet written with the empty key first: 2 groups, then 0 for no key and
    // its count 5, then 1 for a present key, b and 300.
    expect_exact(groups<uint64_t>({{b, 300}, {datum_t(), 5}}), bytes({2, 0, 5, 1}) + datum_bytes(b) + varint(300));
  }
  {
    SCOPED_TRACE("sums as doubles");
    expect_exact(groups<double>({{a, 2.5}}), bytes({1, 1}) + datum_bytes(a) + image(2.5));
  }
  {
    SCOPED_TRACE("averages: the sum, then the count as a varint");
    expect_exact(groups<std::pair<double, uint64_t>>({{datum_t(), {7.0, 200}}}),
                 bytes({1, 0}) + image(7.0) + varint(200));
  }
  {
    SCOPED_TRACE("reductions, one of no rows");
    // Here the value has a presence byte too. Group a is 1, key, 1, 3.0; group b is 1, key, 0,
    // with nothing after the 0.
    expect_exact(groups<datum_t>({{a, datum_t(3.0)}, {b, datum_t()}}), bytes({2, 1}) + datum_bytes(a) + bytes({1}) +
                                                                           datum_bytes(datum_t(3.0)) + bytes({1}) +
                                                                           datum_bytes(b) + bytes({0}));
  }
  {
    SCOPED_TRACE("optimizers, one empty");
    // One presence byte covers the row and its value together, so the empty optimizer is a single
    // 0.
    expect_exact(groups<optimizer_t>({{a, optimizer_t(datum_t(1.0), datum_t(2.0))}, {b, optimizer_t()}}),
                 bytes({2, 1}) + datum_bytes(a) + bytes({1}) + datum_bytes(datum_t(1.0)) + datum_bytes(datum_t(2.0)) +
                     bytes({1}) + datum_bytes(b) + bytes({0}));
  }
  {
    SCOPED_TRACE("row streams: per region the items and the last key");
    stream_t stream;
    const region_t r(0x10, 0x20,
                     key_range_t(key_range_t::closed, store_key_t("a"), key_range_t::open, store_key_t("m")));
    stream.substreams[r] = keyed_stream_t{
        {rget_item_t(store_key_t("k"), datum_t(), datum_t(4.0)), rget_item_t(store_key_t("l"), a, datum_t(5.0))},
        store_key_t("l")};
    // One group without a key, one substream, its region, two items, then the last key "l". The
    // unset datum in the first item is written as a datum, with no presence byte before it, unlike
    // an unset group key.
    expect_exact(groups<stream_t>({{datum_t(), stream}}),
                 bytes({1, 0, 1}) + region(0x10, 0x20, "a", "m") + varint(2) + key("k") + datum_bytes(datum_t()) +
                     datum_bytes(datum_t(4.0)) + key("l") + datum_bytes(a) + datum_bytes(datum_t(5.0)) + key("l"));
  }
}

TEST(GroupedWire, BadBytesAreRangeErrors) {
  struct case_t {
    const char *what;
    std::function<archive_result_t(const std::string &)> read;
    std::string bytes;
  };
  const auto counts = [](const std::string &in) {
    grouped_t<uint64_t> g;
    return read_back(in, &g);
  };
  const auto reductions = [](const std::string &in) {
    grouped_t<datum_t> g;
    return read_back(in, &g);
  };
  const auto optimizers = [](const std::string &in) {
    grouped_t<optimizer_t> g;
    return read_back(in, &g);
  };
  const auto streams = [](const std::string &in) {
    grouped_t<stream_t> g;
    return read_back(in, &g);
  };
  // The same bytes are accepted inside a stream item, so in the cases below it is the presence
  // byte or the optimizer's rule that makes them an error.
  const std::string unset = datum_bytes(datum_t());
  // Several inputs stop right at the bad number, such as the key length 251 with no key bytes
  // after it. Getting a range error and not an end of stream shows that the number is checked
  // before anything more is read.
  const std::vector<case_t> cases = {
      {"a key presence byte of 2", counts, bytes({1, 2}) + datum_bytes(a) + varint(1)},
      {"a present key that is unset", counts, bytes({1, 1}) + unset + varint(1)},
      {"a group count of 2^32", counts, varint(uint64_t(1) << 32)},
      {"a value presence byte of 2", reductions, bytes({1, 0, 2}) + datum_bytes(a)},
      {"a present value that is unset", reductions, bytes({1, 0, 1}) + unset},
      {"an optimizer presence byte of 2", optimizers, bytes({1, 0, 2})},
      {"an optimizer row without a value", optimizers, bytes({1, 0, 1}) + datum_bytes(a) + unset},
      {"a substream count of 2^32", streams, bytes({1, 0}) + varint(uint64_t(1) << 32)},
      {"an item count of 2^32", streams, bytes({1, 0, 1}) + region(0, 1, "", "z") + varint(uint64_t(1) << 32)},
      {"a key longer than 250 bytes", streams, bytes({1, 0, 1}) + region(0, 1, "", "z") + varint(1) + bytes({251})},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(archive_result_t::RANGE_ERROR, c.read(c.bytes)) << c.what;
  }
}

TEST(GroupedWire, AnnouncedCountsBeyondTheInputEndTheReadWithoutAllocatingThem) {
  grouped_t<stream_t> g;
  // The count 0xffffffff is one below the refused 2^32, so it passes the range check and the read
  // fails only on finding no first item.
  EXPECT_EQ(archive_result_t::SOCK_EOF, read_back(bytes({1, 0, 1}) + region(0, 1, "", "z") + varint(0xffffffff), &g));
  grouped_t<uint64_t> counts;
  EXPECT_EQ(archive_result_t::SOCK_EOF, read_back(varint(0xffffffff), &counts));
}

TEST(GroupedWire, ARegionSentTwiceKeepsItsFirstStream) {
  // Both streams carry this same item, so the last key alone tells which of them was kept.
  const std::string item = varint(1) + key("k") + datum_bytes(datum_t()) + datum_bytes(datum_t(1.0));
  stream_t stream;
  // A bare stream, without the group count and key byte in front. The repeated region is no error:
  // two substreams are announced and read, and one remains.
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(varint(2) + region(0, 1, "", "z") + item + key("first") +
                                                     region(0, 1, "", "z") + item + key("second"),
                                                 &stream));
  ASSERT_EQ(1u, stream.substreams.size());
  EXPECT_EQ(store_key_t("first"), stream.substreams.begin()->second.last_key);
}

TEST(GroupedWire, AnOptimizerWithARowAndNoValueFailsTheQuery) {
  // The reader refuses a row without a value as a range error; the writer must not produce one.
  // This failure is an exception that ends the query, not the process.
  const grouped_t<optimizer_t> g = groups<optimizer_t>({{datum_t(), optimizer_t(a, datum_t())}});
  write_message_t wm;
  try {
    serialize<cluster_version_t::CLUSTER>(&wm, g);
    FAIL() << "written";
  } catch (const exc_t &e) {
    EXPECT_EQ(base_exc_t::INTERNAL, e.get_type());
    EXPECT_NE(std::string::npos, std::string(e.what()).find("[o.val.has()]")) << e.what();
  }
}

TEST(GroupedWireDeathTest, ReadingIntoGroupsThatAreNotEmptyIsABrokenInvariant) {
  grouped_t<uint64_t> g = groups<uint64_t>({{datum_t(), 1}});
  // A lone 0 is a valid map of no groups, so only the filled target can cause the failure. The
  // guarantee ends the process, which is why the read runs as a death test.
  EXPECT_DEATH(read_back(bytes({0}), &g), "Guarantee failed: \\[g->m.empty\\(\\)\\]");
}

}  // namespace grouped_wire_test
}  // namespace
