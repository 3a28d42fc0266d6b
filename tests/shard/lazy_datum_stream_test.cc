// Table reads as lazy streams over in-memory shards: whole tables and ranges batch by batch in every order,
// shard-side transforms and terminals, reads of everything at once, index reads whose values are longer than an
// index key keeps (in value order across batches), index reads over eight shards in batches of a few rows whatever
// the shards hold, batches of one index value, stamped reads and their start
// stamps, the caller's broken rules, interruption, and a read of a million rows in memory bounded by the batch.

#include "shard/lazy_datum_stream.hpp"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "datum/datum_builder.hpp"
#include "query/append.hpp"
#include "query/datum_test_util.hpp"
#include "query/sanity_check_util.hpp"
#include "query/transform_test_util.hpp"
#include "query/val.hpp"
#include "region/hash_region.hpp"
#include "shard/lazy_shards.hpp"
#include "shard/real_table.hpp"
#include "shard/rget_reader.hpp"

namespace {
namespace lazy_datum_stream_test {

using lazy_shards::ids_of;
using lazy_shards::lazy_namespace_t;
using lazy_shards::sequence;
using test_support::parse_json;

ql::datumspec_t everything() { return ql::datumspec_t(ql::datum_range_t::universe()); }

class LazyTableRead : public ::testing::Test {
 protected:
  explicit LazyTableRead(std::vector<region_t> shards = lazy_shards::regions({500, 1000, 1500}, 8))
      : ns(std::move(shards)),
        table(make_counted<real_table_t>(generate_uuid(), namespace_interface_access_t(&ns, nullptr, threadnum_t(0)),
                                         "id", nullptr, nullptr)),
        env(test_support::minimal_env()) {}

  void put_rows(int n) {
    for (int id = 0; id < n; ++id) ns.put(parse_json(strprintf("{\"id\": %d, \"g\": %d}", id, id / 30)));
  }

  counted_t<ql::datum_stream_t> read(sorting_t sorting, const std::string &index = "id",
                                     const ql::datumspec_t &spec = everything()) {
    return table->read_by_index(env.get(), index, ql::backtrace_id_t(4), "db.t", spec, sorting, read_mode_t::SINGLE);
  }

  // Every batch until the empty one, with the number of batches.
  std::vector<ql::datum_t> drain(const counted_t<ql::datum_stream_t> &stream, const ql::batchspec_t &batchspec,
                                 std::vector<size_t> *batch_sizes = nullptr) {
    std::vector<ql::datum_t> out;
    for (;;) {
      std::vector<ql::datum_t> batch = stream->next_batch(env.get(), batchspec);
      if (batch.empty())
        return out;
      if (batch_sizes != nullptr)
        batch_sizes->push_back(batch.size());
      out.insert(out.end(), batch.begin(), batch.end());
    }
  }

  lazy_namespace_t ns;
  counted_t<real_table_t> table;
  std::unique_ptr<ql::env_t> env;
};

// 32 shard regions read 50 rows a batch: every row once, in the read's order, never an empty batch before the end;
// the stream is exhausted once the last row is out and reads nothing more.
TEST_F(LazyTableRead, ReadsATableBatchByBatchInEveryOrder) {
  put_rows(2000);
  for (sorting_t sorting : {sorting_t::ASCENDING, sorting_t::DESCENDING, sorting_t::UNORDERED}) {
    SCOPED_TRACE(static_cast<int>(sorting));
    ns.read_count = 0;
    counted_t<ql::datum_stream_t> stream = read(sorting);
    EXPECT_FALSE(stream->is_exhausted());
    EXPECT_EQ(0u, ns.read_count);
    std::vector<size_t> sizes;
    std::vector<int> got = ids_of(drain(stream, ql::batchspec_t::all().capped_at(50), &sizes));
    std::vector<int> want = sequence(0, 2000);
    if (sorting == sorting_t::DESCENDING)
      std::reverse(want.begin(), want.end());
    if (sorting == sorting_t::UNORDERED)
      std::sort(got.begin(), got.end());
    EXPECT_EQ(want, got);
    EXPECT_GT(sizes.size(), 1u);
    EXPECT_GE(ns.read_count, sizes.size());
    EXPECT_TRUE(stream->is_exhausted());
    const size_t reads = ns.read_count;
    EXPECT_TRUE(stream->next_batch(env.get(), ql::batchspec_t::all()).empty());
    EXPECT_EQ(reads, ns.read_count);
  }
}

// A range of primary keys reads only those rows; so does a key set, each row as often as asked, and a key set in
// descending order comes backwards.
TEST_F(LazyTableRead, RangesAndKeySetsOfThePrimaryIndex) {
  put_rows(2000);
  const ql::datumspec_t range(
      ql::datum_range_t(ql::datum_t(100.0), key_range_t::closed, ql::datum_t(1700.0), key_range_t::open));
  EXPECT_EQ(sequence(100, 1700), ids_of(drain(read(sorting_t::ASCENDING, "id", range),
                                              ql::batchspec_t::all().capped_at(100))));
  ql::datumspec_t::values_t keys;
  keys[ql::datum_t(3.0)] = 2;
  keys[ql::datum_t(1499.0)] = 1;
  keys[ql::datum_t(1501.0)] = 1;
  keys[ql::datum_t(99999.0)] = 1;
  EXPECT_EQ((std::vector<int>{1501, 1499, 3, 3}),
            ids_of(drain(read(sorting_t::DESCENDING, "id", ql::datumspec_t(keys)), ql::batchspec_t::all())));
}

// Transforms run on the shards with every read; when they leave no row at all the stream ends with its first
// (empty) batch; a few rows left never make an empty batch before the end.
TEST_F(LazyTableRead, TransformsTravelWithEveryRead) {
  put_rows(2000);
  // The rows whose id is a multiple of `every`, none for 0.
  auto keep = [](int every) {
    return ql::transform_spec_t(ql::filter_wire_func_t(
        ql::wire_func_t(test_support::computed([every](const ql::datum_t &row) {
          return ql::datum_t::boolean(every != 0 && static_cast<int>(row.get_field("id").as_num()) % every == 0);
        })),
        std::nullopt));
  };
  counted_t<ql::datum_stream_t> none = read(sorting_t::ASCENDING);
  none->add_transformation(keep(0), ql::backtrace_id_t(9));
  EXPECT_TRUE(none->next_batch(env.get(), ql::batchspec_t::all().capped_at(10)).empty());
  EXPECT_TRUE(none->is_exhausted());

  ns.reads.clear();
  counted_t<ql::datum_stream_t> few = read(sorting_t::ASCENDING);
  few->add_transformation(keep(400), ql::backtrace_id_t(9));
  std::vector<size_t> sizes;
  EXPECT_EQ((std::vector<int>{0, 400, 800, 1200, 1600}),
            ids_of(drain(few, ql::batchspec_t::all().capped_at(10), &sizes)));
  EXPECT_EQ(std::find(sizes.begin(), sizes.end(), 0u), sizes.end());
  for (const read_t &r : ns.reads) EXPECT_EQ(1u, std::get<rget_read_t>(r.read.as_variant()).transforms.size());

  // Once reading started, no transformation can be added.
  test_support::expect_sanity_failure([&] { few->add_transformation(keep(2), ql::backtrace_id_t(9)); }, "!started");
}

// A terminal is one read that carries it; the whole stream as an array is one read with every region read to its
// end. Either is allowed only before anything else was read.
TEST_F(LazyTableRead, TerminalsAndWholeReadsAreOneRead) {
  put_rows(2000);
  ns.reads.clear();
  EXPECT_EQ(2000.0, read(sorting_t::UNORDERED)->run_terminal(env.get(), ql::count_wire_func_t())->as_datum().as_num());
  ASSERT_EQ(1u, ns.reads.size());
  EXPECT_TRUE(std::get<rget_read_t>(ns.reads[0].read.as_variant()).terminal.has_value());

  ns.reads.clear();
  const ql::datum_t array = read(sorting_t::DESCENDING)->to_array(env.get())->as_datum();
  EXPECT_EQ(1u, ns.reads.size());
  ASSERT_EQ(2000u, array.arr_size());
  EXPECT_EQ(1999.0, array.get(0).get_field("id").as_num());
  EXPECT_EQ(0.0, array.get(1999).get_field("id").as_num());

  counted_t<ql::datum_stream_t> started = read(sorting_t::ASCENDING);
  started->next_batch(env.get(), ql::batchspec_t::all().capped_at(10));
  test_support::expect_sanity_failure([&] { started->run_terminal(env.get(), ql::count_wire_func_t()); },
                                      "!started");
  test_support::expect_sanity_failure([&] { started->to_array(env.get()); }, "!started");
}

// A query error of a shard is the stream's error; an interrupted query is interrupted, never answered with part of
// a result.
TEST_F(LazyTableRead, ShardErrorsAndInterruptionReachTheCaller) {
  put_rows(100);
  counted_t<ql::datum_stream_t> failing = read(sorting_t::ASCENDING);
  failing->add_transformation(
      ql::transform_spec_t(ql::map_wire_func_t(ql::wire_func_t(test_support::field_of("missing")))),
      ql::backtrace_id_t(9));
  try {
    failing->next_batch(env.get(), ql::batchspec_t::all());
    ADD_FAILURE() << "no error";
  } catch (const ql::exc_t &e) {
    EXPECT_EQ(ql::base_exc_t::NON_EXISTENCE, e.get_type());
  }

  cond_t interruptor;
  interruptor.pulse();
  ql::env_t interrupted(&interruptor, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
  counted_t<ql::datum_stream_t> counting = read(sorting_t::UNORDERED);
  EXPECT_THROW(counting->run_terminal(&interrupted, ql::count_wire_func_t()), interrupted_exc_t);
  EXPECT_THROW(read(sorting_t::UNORDERED)->next_batch(&interrupted, ql::batchspec_t::all()), interrupted_exc_t);
}

class LazyIndexRead : public LazyTableRead {
 protected:
  LazyIndexRead() : LazyTableRead(lazy_shards::regions({}, 2)) {
    ns.indexes["g"] = lazy_shards::index_def_t{"g", false};
    ns.indexes["s"] = lazy_shards::index_def_t{"s", false};
  }
};

// Values of the index "s" share their first 300 characters in groups of 20 and differ after them, further than an
// index key keeps; inside a group the ids run against the values, so the index keys order them wrongly. Read in
// small batches, rows come by value in either order, across batch boundaries.
TEST_F(LazyIndexRead, ValuesLongerThanAnIndexKeyComeInValueOrderAcrossBatches) {
  std::vector<std::pair<std::string, int>> by_value;
  for (int id = 0; id < 200; ++id) {
    const std::string value = std::string(300, static_cast<char>('a' + id / 20)) + strprintf("%03d", 999 - id);
    ns.put(parse_json(strprintf("{\"id\": %d, \"s\": \"%s\"}", id, value.c_str())));
    by_value.emplace_back(value, id);
  }
  std::sort(by_value.begin(), by_value.end());
  std::vector<int> want;
  for (const auto &[value, id] : by_value) want.push_back(id);
  for (sorting_t sorting : {sorting_t::ASCENDING, sorting_t::DESCENDING}) {
    SCOPED_TRACE(static_cast<int>(sorting));
    ns.read_count = 0;
    std::vector<size_t> sizes;
    const std::vector<int> got = ids_of(drain(read(sorting, "s"), ql::batchspec_t::all().capped_at(1), &sizes));
    EXPECT_GT(sizes.size(), 2u);
    EXPECT_EQ(sorting == sorting_t::ASCENDING ? want : std::vector<int>(want.rbegin(), want.rend()), got);
  }
}

// A get_all on an index read a few rows at a time: the rows of each requested value, as often as it was asked for,
// by value and then by primary key; later reads ask only for the values still ahead.
TEST_F(LazyIndexRead, AValueSetOfAnIndexReadsEachValueAsOftenAsAsked) {
  put_rows(300);
  ql::datumspec_t::values_t wanted;
  wanted[ql::datum_t(1.0)] = 1;
  wanted[ql::datum_t(3.0)] = 2;
  wanted[ql::datum_t(5.0)] = 1;
  wanted[ql::datum_t(42.0)] = 1;
  std::vector<int> want = sequence(30, 60);
  for (int id = 90; id < 120; ++id) want.insert(want.end(), 2, id);
  for (int id = 150; id < 180; ++id) want.push_back(id);
  ns.reads.clear();
  std::vector<size_t> sizes;
  EXPECT_EQ(want, ids_of(drain(read(sorting_t::ASCENDING, "g", ql::datumspec_t(wanted)),
                               ql::batchspec_t::all().capped_at(1), &sizes)));
  EXPECT_GT(sizes.size(), 1u);
  // The last read no longer asks for the value 1.
  ASSERT_GT(ns.reads.size(), 1u);
  const rget_read_t &last = std::get<rget_read_t>(ns.reads.back().read.as_variant());
  EXPECT_EQ(0u, last.sindex->datumspec.copies_of(ql::datum_t(1.0)));
  EXPECT_EQ(1u, last.sindex->datumspec.copies_of(ql::datum_t(42.0)));
}

// A SINDEX_CONSTANT batch holds every row of one index value, however many reads that takes, and no other; more
// rows of one value than the array limit is an error naming the index.
TEST_F(LazyIndexRead, ConstantBatchesHoldOneIndexValueEach) {
  put_rows(300);
  std::vector<size_t> sizes;
  const ql::batchspec_t constant = ql::batchspec_t::default_for(ql::batch_type_t::SINDEX_CONSTANT).capped_at(1);
  const std::vector<ql::datum_t> rows = drain(read(sorting_t::ASCENDING, "g"), constant, &sizes);
  EXPECT_EQ(std::vector<size_t>(10, 30), sizes);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(static_cast<double>(i / 30), rows[i].get_field("g").as_num());

  env = test_support::env_with_options({{"array_limit", "20"}});
  try {
    read(sorting_t::ASCENDING, "g")->next_batch(env.get(), constant);
    ADD_FAILURE() << "no error";
  } catch (const ql::exc_t &e) {
    EXPECT_EQ(ql::base_exc_t::RESOURCE_LIMIT, e.get_type());
    EXPECT_STREQ("Too many rows (> 20) with the same value for index `g`:\n0", e.what());
  }
}

// An index read over 8 hash shards in batches of a few rows, as a limit reads it: each shard reads about its share
// of a batch and the merge reads again only the shards it has used up, so the shapes that stress the merge must
// still come in exact order: every row of one shard before any other's, values tied across every shard, and batches
// smaller and larger than the number of shards.
TEST(LazyIndexReadOfEightShards, SmallBatchesComeInExactOrderWhateverTheShardsHold) {
  struct shape_t {
    const char *name;
    // The index value of a row, given its id and whether the first shard holds it.
    std::function<int(int id, bool in_first)> value;
  };
  const std::vector<shape_t> shapes = {
      {"spread", [](int id, bool) { return id; }},
      {"first shard first", [](int id, bool in_first) { return in_first ? id : 1000 + id; }},
      {"first shard last", [](int id, bool in_first) { return in_first ? 1000 + id : id; }},
      {"ties", [](int id, bool) { return id % 3; }},
      {"one value", [](int, bool) { return 7; }},
  };
  for (const shape_t &shape : shapes) {
    lazy_namespace_t ns(lazy_shards::regions({}, 8));
    ns.indexes["g"] = lazy_shards::index_def_t{"g", false};
    std::vector<std::pair<int, int>> by_value;
    for (int id = 0; id < 120; ++id) {
      const int g = shape.value(id, region_contains_key(ns.shards[0], lazy_shards::primary_key(id)));
      ns.put(parse_json(strprintf("{\"id\": %d, \"g\": %d}", id, g)));
      by_value.emplace_back(g, id);
    }
    std::sort(by_value.begin(), by_value.end());
    counted_t<real_table_t> table = make_counted<real_table_t>(
        generate_uuid(), namespace_interface_access_t(&ns, nullptr, threadnum_t(0)), "id", nullptr, nullptr);
    const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
    for (sorting_t sorting : {sorting_t::ASCENDING, sorting_t::DESCENDING}) {
      std::vector<int> want;
      for (const auto &[g, id] : by_value) want.push_back(id);
      if (sorting == sorting_t::DESCENDING)
        std::reverse(want.begin(), want.end());
      for (uint64_t n : {1, 3, 8, 10, 20}) {
        SCOPED_TRACE(testing::Message() << shape.name << ", sorting " << static_cast<int>(sorting) << ", n " << n);
        counted_t<ql::datum_stream_t> stream = table->read_by_index(env.get(), "g", ql::backtrace_id_t(4), "db.t",
                                                                    everything(), sorting, read_mode_t::SINGLE);
        std::vector<int> got;
        for (;;) {
          const std::vector<int> batch = ids_of(stream->next_batch(env.get(), ql::batchspec_t::all().capped_at(n)));
          if (batch.empty())
            break;
          got.insert(got.end(), batch.begin(), batch.end());
        }
        EXPECT_EQ(want, got);
      }
    }
  }
}

// The readers that a join drives hand out rows with their index values, a batch at a time.
TEST_F(LazyIndexRead, ItemBatchesCarryTheIndexValues) {
  put_rows(90);
  ql::datumspec_t::values_t groups;
  groups[ql::datum_t(1.0)] = 1;
  std::unique_ptr<ql::reader_t> reader = table->reader_by_index(env.get(), "g", ql::backtrace_id_t(4), "db.t",
                                                                ql::datumspec_t(groups), sorting_t::UNORDERED,
                                                                read_mode_t::SINGLE);
  std::vector<int> ids;
  for (std::vector<ql::rget_item_t> items = reader->next_item_batch(env.get(), ql::batchspec_t::all());
       !items.empty(); items = reader->next_item_batch(env.get(), ql::batchspec_t::all())) {
    for (const ql::rget_item_t &item : items) {
      EXPECT_EQ(ql::datum_t(1.0), item.sindex_key);
      ids.push_back(static_cast<int>(item.data.get_field("id").as_num()));
    }
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(sequence(30, 60), ids);
  EXPECT_TRUE(reader->is_done());
  test_support::expect_sanity_failure(
      [&] { reader->next_item_batch(env.get(), ql::batchspec_t::default_for(ql::batch_type_t::SINDEX_CONSTANT)); },
      "batchspec.get_batch_type() != batch_type_t::SINDEX_CONSTANT");
}

class LazyGeoRead : public LazyTableRead {
 protected:
  LazyGeoRead() : LazyTableRead(lazy_shards::regions({}, 2)) {
    ns.indexes["where"] = lazy_shards::index_def_t{"where", false, true};
    ns.indexes["wheres"] = lazy_shards::index_def_t{"wheres", true, true};
    for (int id = 0; id < 150; ++id) {
      ns.put(parse_json(strprintf("{\"id\": %d, \"where\": [\"c%d\", \"c%d\", \"c%d\"], \"wheres\": [[\"c%d\"], [\"c%d\"]]}",
                                  id, id % 5, (id + 1) % 5, (id + 2) % 5, id % 5, id % 5)));
    }
  }

  counted_t<ql::datum_stream_t> intersecting(const std::string &index, const char *cells) {
    return table->read_intersecting(env.get(), index, ql::backtrace_id_t(4), "db.t", read_mode_t::SINGLE,
                                    parse_json(strprintf("{\"cells\": %s}", cells)));
  }
};

// Every row meets the query through three cells; read a few entries at a time, each row still comes once, however
// many reads met it. Of a multi index, each element that meets the query is a row of its own.
TEST_F(LazyGeoRead, EachRowComesOnceThroughAnyNumberOfCells) {
  std::vector<size_t> sizes;
  std::vector<int> got = ids_of(drain(intersecting("where", "[\"c0\", \"c1\", \"c2\", \"c3\", \"c4\"]"),
                                      ql::batchspec_t::all().capped_at(1), &sizes));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(sequence(0, 150), got);
  EXPECT_GT(sizes.size(), 2u);

  // Rows 0, 5, 10, ... have both elements in c0.
  got = ids_of(drain(intersecting("wheres", "[\"c0\"]"), ql::batchspec_t::all().capped_at(1)));
  std::sort(got.begin(), got.end());
  std::vector<int> want;
  for (int id = 0; id < 150; id += 5) want.insert(want.end(), 2, id);
  EXPECT_EQ(want, got);
}

// A stamped intersection asks the shards for the bounding box of its geometry: a value that is no geometry has
// none, and the read fails before anything is sent.
TEST_F(LazyGeoRead, AStampedIntersectionOfNoGeometryFailsBeforeItReads) {
  counted_t<ql::datum_stream_t> stream = intersecting("where", "[\"c0\"]");
  stream->add_stamp(changefeed_stamp_t());
  try {
    stream->next_batch(env.get(), ql::batchspec_t::all());
    ADD_FAILURE() << "no error";
  } catch (const ql::exc_t &e) {
    EXPECT_EQ(ql::base_exc_t::INTERNAL, e.get_type());
    EXPECT_EQ(0u, std::string(e.what()).find("Setting up the `get_intersecting` changefeed failed: ")) << e.what();
  }
  EXPECT_EQ(0u, ns.read_count);
}

// A stamped read records the start stamp of every changefeed shard, and the stream then tells per changefeed shard
// what it has read since; an answer without start stamps, or with none in it, fails the read.
TEST_F(LazyTableRead, StampedReadsRecordTheirStartStamps) {
  put_rows(2000);
  counted_t<ql::datum_stream_t> stream = read(sorting_t::UNORDERED);
  EXPECT_FALSE(stream->get_active_state().has_value());
  EXPECT_TRUE(stream->add_stamp(changefeed_stamp_t()));
  EXPECT_FALSE(stream->get_active_state().has_value());
  EXPECT_FALSE(stream->next_batch(env.get(), ql::batchspec_t::all().capped_at(10)).empty());
  const std::optional<ql::active_state_t> state = stream->get_active_state();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(ns.shards.size(), state->covered_by_shard.size());
  for (size_t i = 0; i < ns.shards.size(); ++i) {
    const auto it = state->covered_by_shard.find(ns.shard_ids[i]);
    ASSERT_NE(state->covered_by_shard.end(), it);
    EXPECT_EQ(100 + i, it->second.second);
    // Each shard has handed out rows of its own from where the read started there.
    EXPECT_TRUE(region_t(ns.shards[i].inner).inner.contains_range(it->second.first));
    EXPECT_FALSE(it->second.first.is_empty());
  }

  const struct {
    lazy_namespace_t::stamps_t stamps;
    const char *message;
  } failures[] = {{lazy_namespace_t::stamps_t::none, "Unable to retrieve start stamps.  (Did you just reshard?)"},
                  {lazy_namespace_t::stamps_t::empty, "Empty start stamps.  Did you just reshard?"}};
  for (const auto &f : failures) {
    ns.stamps = f.stamps;
    counted_t<ql::datum_stream_t> failing = read(sorting_t::UNORDERED);
    failing->add_stamp(changefeed_stamp_t());
    try {
      failing->next_batch(env.get(), ql::batchspec_t::all());
      ADD_FAILURE() << "no error";
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::OP_FAILED, e.get_type());
      EXPECT_STREQ(f.message, e.what());
    }
  }
}

// What a changefeed on a table read watches: the read's range spec with its transforms, on this table.
TEST_F(LazyTableRead, ChangespecsNameTheTableAndTheRead) {
  counted_t<ql::datum_stream_t> stream = read(sorting_t::ASCENDING, "g");
  const std::vector<ql::changefeed::changespec_t> specs = stream->changespecs();
  ASSERT_EQ(1u, specs.size());
  EXPECT_EQ(stream.get(), specs[0].stream.get());
  EXPECT_EQ(table.get(), specs[0].keyspec.table.get());
  EXPECT_EQ("db.t", specs[0].keyspec.table_name);
  const auto &range = std::get<ql::changefeed::keyspec_t::range_t>(specs[0].keyspec.spec);
  EXPECT_EQ(std::optional<std::string>("g"), range.sindex);
  EXPECT_EQ(sorting_t::ASCENDING, range.sorting);
  EXPECT_FALSE(stream->is_array());
  EXPECT_FALSE(stream->is_infinite());
  EXPECT_EQ(ql::feed_type_t::not_feed, stream->cfeed_type());
}

// A table of a million rows of about 1 KB each, over four table shards, that exists only while it is read: each
// shard makes the rows of its answer as it reads them and keeps none.
class generated_namespace_t : public namespace_interface_t {
 public:
  static constexpr int rows = 1000000;

  generated_namespace_t() : shards(lazy_shards::regions({250000, 500000, 750000}, 1)) {}

  void read(const auth::user_context_t &, const read_t &read, read_response_t *response, order_token_t,
            const signal_t *) override {
    std::vector<read_response_t> answers;
    for (const region_t &shard : shards) {
      read_t cut;
      if (read.shard(shard, &cut))
        answers.push_back(run(std::get<rget_read_t>(cut.read.as_variant())));
    }
    read.unshard(answers.data(), answers.size(), response, nullptr, nullptr);
  }

  void write(const auth::user_context_t &, const write_t &, write_response_t *, order_token_t,
             const signal_t *) override {
    ADD_FAILURE() << "no writes here";
  }

  std::set<region_t> get_sharding_scheme() override { return std::set<region_t>(shards.begin(), shards.end()); }
  bool check_readiness(table_readiness_t, const signal_t *) override { return true; }

  static ql::datum_t row(int id) {
    ql::object_builder_t out;
    out.add("id", ql::datum_t(static_cast<double>(id)));
    out.add("pad", ql::datum_t(datum_string_t(strprintf("%01000d", id))));
    return std::move(out).to_datum();
  }

 private:
  // The rows of the region's keys in ascending order until the batch is full.
  static read_response_t run(const rget_read_t &rr) {
    EXPECT_EQ(sorting_t::ASCENDING, rr.sorting);
    const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
    std::unique_ptr<ql::accumulator_t> acc =
        ql::new_append_acc(*rr.current_shard, rr.region.inner.left, rr.sorting, rr.batchspec, require_sindex_val_t::NO);
    int id = *std::partition_point(ids_.begin(), ids_.end(),
                                   [&](int i) { return lazy_shards::primary_key(i) < rr.region.inner.left; });
    const ql::sindex_val_t no_value = [] { return ql::datum_t(); };
    ql::continue_bool_t last = ql::continue_bool_t::CONTINUE;
    for (; id < rows; ++id) {
      const store_key_t key = lazy_shards::primary_key(id);
      if (!rr.region.inner.contains_key(key))
        break;
      ql::group_map_t groups{{ql::datum_t(), {row(id)}}};
      last = acc->accumulate(env.get(), &groups, key, no_value);
      if (last == ql::continue_bool_t::ABORT)
        break;
    }
    rget_read_response_t answer;
    answer.quql_version = quql_version_t::LATEST;
    acc->finish(last, &answer.result);
    return read_response_t(std::move(answer));
  }

  // 0 .. rows - 1 (and rows itself as the end), for the search of where a read starts.
  static inline const std::vector<int> ids_ = sequence(0, rows + 1);

  std::vector<region_t> shards;
};

// The process's peak resident size in KiB; the peak starts again from the current size first when `reset`.
long peak_resident_kib(bool reset) {
  if (reset) {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    long kib;
    if (sscanf(line.c_str(), "VmHWM: %ld kB", &kib) == 1)
      return kib;
  }
  ADD_FAILURE() << "no VmHWM in /proc/self/status";
  return 0;
}

// How much the peak resident size may grow while a million rows are read: a batch per shard is about 1.5 MiB. An
// address sanitizer also holds up to 256 MiB of freed memory in quarantine, and its shadow.
#if QM_SANITIZED
constexpr long allowed_growth_kib = 512 * 1024;
#else
constexpr long allowed_growth_kib = 128 * 1024;
#endif

// All million rows (more than a GiB together) come through the stream in order, while the process's peak resident
// size grows by far less than they take: what is held at once is about a batch per shard.
TEST(LazyStreamMemory, AMillionRowReadKeepsMemoryBoundedByTheBatch) {
  generated_namespace_t ns;
  counted_t<real_table_t> table = make_counted<real_table_t>(
      generate_uuid(), namespace_interface_access_t(&ns, nullptr, threadnum_t(0)), "id", nullptr, nullptr);
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  counted_t<ql::datum_stream_t> stream = table->read_by_index(env.get(), "id", ql::backtrace_id_t(1), "db.big",
                                                              everything(), sorting_t::ASCENDING, read_mode_t::SINGLE);
  const long before = peak_resident_kib(true);
  int next = 0;
  bool in_order = true;
  for (std::vector<ql::datum_t> batch = stream->next_batch(env.get(), ql::batchspec_t::all().capped_at(1000));
       !batch.empty(); batch = stream->next_batch(env.get(), ql::batchspec_t::all().capped_at(1000))) {
    for (const ql::datum_t &r : batch) in_order = in_order && r.get_field("id").as_num() == next++;
  }
  const long growth = peak_resident_kib(false) - before;
  EXPECT_TRUE(in_order);
  EXPECT_EQ(generated_namespace_t::rows, next);
  EXPECT_LT(growth, allowed_growth_kib) << "the peak resident size grew by " << growth << " KiB";
}

}  // namespace lazy_datum_stream_test
}  // namespace
