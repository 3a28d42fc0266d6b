// Shard operations and their answers in their byte form: every alternative of every read, write and answer written
// byte for byte as its layout says (tags counted from 1, enumerations and presence bytes as single bytes), read back
// into the same bytes, failing as a stream that ended at every shorter length, and refusing tags, enumeration
// bytes, presence bytes and counts out of range.

#include "shard/protocol_wire.hpp"

#include <gtest/gtest.h>
#include <stdint.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "datum/error_serialization.hpp"
#include "datum/serialize_datum.hpp"
#include "query/js_func.hpp"
#include "query/shard_wire_test_util.hpp"

namespace {
namespace protocol_wire_test {

using namespace shard_wire_test;  // NOLINT(build/namespaces)

// Sending into a string stream keeps the whole message in memory, where it can be compared. A
// result other than 0 is recorded as a failure, but the bytes written so far are still returned.
std::string written(const write_message_t &wm) {
  string_stream_t stream;
  EXPECT_EQ(0, send_write_message(&stream, &wm));
  return stream.str();
}

// The bytes of one datum by itself, from the datum writer. Expected messages built with it check
// where a datum lies in a message, not how the datum is encoded.
std::string datum_bytes(const ql::datum_t &d) {
  write_message_t wm;
  datum_serialize(&wm, d, datum_serialization_check_t::REUSE_BUFFERS);
  return written(wm);
}

// Only the source text differs between calls, so two functions built from the same source write
// the same bytes. one_optarg_b() relies on this: it builds its own js("o") instead of sharing the
// one that one_optarg() adds.
counted_t<const ql::func_t> js(const char *source) {
  return make_counted<const ql::js_func_t>(source, 9, ql::backtrace_id_t(4));
}

// The bytes count up from the first one, so make_uuid(0x20) holds 0x20, 0x21, 0x22 and so on.
// Because neighbours differ, a writer that swapped or reversed them would not match.
uuid_u make_uuid(uint8_t first) {
  uuid_u id;
  for (size_t i = 0; i < uuid_u::static_size; ++i) id.data()[i] = static_cast<uint8_t>(first + i);
  return id;
}

// Must yield the same series as make_uuid() for the same first byte. It is built without a uuid_u,
// so the expected bytes do not come from the type being checked.
std::string uuid_bytes(uint8_t first) {
  std::string out;
  for (size_t i = 0; i < uuid_u::static_size; ++i) out.push_back(static_cast<char>(first + i));
  return out;
}

// The pieces the cases are made of, each with the bytes of its layout. The forms that other parts of the system
// own (datums, functions, user contexts, datumspecs, query errors) come from their own writers.
struct fixture_t {
  // The two hash bounds and the two keys all differ, so a writer that mixed up their order would
  // produce other bytes.
  const region_t reg{0x10, 0x20,
                     key_range_t(key_range_t::closed, store_key_t("a"), key_range_t::open, store_key_t("m"))};
  // Has to name the same four values as reg. They are given a second time, rather than taken from
  // reg, so that the expectation stays independent of the region's own writer.
  const std::string reg_b = region(0x10, 0x20, "a", "m");
  // The last number has eight different bytes, which makes the byte order visible: its
  // little-endian form starts with 0x08 and ends with 0x01. A whole address takes 16 + 4 + 8 = 28
  // bytes.
  const raw_mailbox_t::address_t addr{peer_id_t(make_uuid(1)), 3, 0x0102030405060708};
  const std::string addr_b = uuid_bytes(1) + le32(3) + le64(0x0102030405060708);
  const ql::datum_t row{1.5};
  const std::string row_b = datum_bytes(row);
  const counted_t<const ql::func_t> f = js("f");
  const std::string f_b = bytes_of(ql::wire_func_t(f));
  const std::string ctx_b = bytes_of(auth::user_context_t());
  const ql::datumspec_t spec{ql::datum_range_t::universe()};
  const std::string spec_b = bytes_of(spec);
  // Two different values, so that limits written in the wrong order are noticed.
  const ql::configured_limits_t limits{5, 6};
  // Eight bytes in total. Offsets counted back from the end of a write depend on this length,
  // because the limits are the last thing in a write.
  const std::string limits_b = le32(5) + le32(6);
  // The batch type, the five limits, and the eight bytes of time since the batch started, which the cases leave
  // as zeros.
  const std::string all_b = bytes({2}) + le64(1) + le64(INT64_MAX) + le64(INT64_MAX) + le64(1) + le64(0) + le64(0);
  // An empty set of optional arguments is just its count, a single zero byte.
  const std::string no_optargs_b = bytes({0});

  global_optargs_t one_optarg() const {
    global_optargs_t optargs;
    optargs.add("db", [] { return js("o"); });
    return optargs;
  }
  std::string one_optarg_b() const { return varint(1) + str("db") + bytes_of(ql::wire_func_t(js("o"))); }

  // The flag is tied to the region so that two calls cover both values of the presence byte and
  // both values of the index value flag.
  sindex_rangespec_t sindex(bool with_region) const {
    sindex_rangespec_t s;
    s.id = "idx";
    if (with_region)
      s.region = reg;
    s.datumspec = spec;
    s.sindex_value_flag = with_region ? require_sindex_val_t::YES : require_sindex_val_t::NO;
    return s;
  }
  // The layout matching sindex(): the name, a presence byte with the region behind it if there is
  // one, the datumspec, then the flag as the last byte. The out-of-range test finds the flag by
  // that last position.
  std::string sindex_b(bool with_region) const {
    return str("idx") + (with_region ? bytes({1}) + reg_b : bytes({0})) + spec_b + bytes({with_region ? 1 : 0});
  }
};

// Built on the first call and shared by the tests from then on. It is const, so one test cannot
// disturb the values another test relies on.
const fixture_t &fx() {
  static const fixture_t fixture;
  return fixture;
}

// One value and the exact bytes it must be written as. The same list drives the round trip in
// expect_cases(), the check that each alternative has a case, and the damaged inputs of the
// out-of-range test.
template <class T>
struct case_t {
  const char *name;
  T value;
  std::string bytes;
  // Where the eight bytes of a batch's elapsed time lie, which depend on when the bytes are written.
  std::vector<size_t> elapsed_at = {};
};

// The elapsed times of the written batches are short and become the zeros of the expected bytes.
std::string with_elapsed_zeroed(std::string written_bytes, const std::vector<size_t> &elapsed_at) {
  // Each position is checked and zeroed on its own, so the rest of the message is still compared
  // byte for byte.
  for (size_t at : elapsed_at) {
    // When too little was written, the positions no longer lie inside the string. Stopping here
    // leaves the difference to the caller's comparison and keeps memcpy and memset within bounds.
    if (at + 8 > written_bytes.size())
      break;
    // Copied out with memcpy because the position inside the message need not be aligned for a
    // 64-bit number.
    uint64_t elapsed;
    memcpy(&elapsed, written_bytes.data() + at, 8);
    // One hour in microseconds, 3,600,000,000. A point in time written instead of an elapsed time
    // would be far above that, so zeroing the field cannot hide such a mix-up.
    EXPECT_LT(elapsed, uint64_t(3600) * 1000000) << "elapsed time at " << at;
    memset(&written_bytes[at], 0, 8);
  }
  return written_bytes;
}

// The index of the alternative a read, write or answer holds.
size_t held(const read_t &x) { return x.read.index(); }
// The variant has a different member name in reads, writes and answers. These overloads let
// expect_cases() and the coverage test handle the four types with the same code.
size_t held(const write_t &x) { return x.write.index(); }
size_t held(const read_response_t &x) { return x.response.index(); }
size_t held(const write_response_t &x) { return x.response.index(); }

// Takes each case through writing, reading back and writing again, then reads every shorter
// prefix. Reading starts from the expected bytes and not from the written ones, so a writer and a
// reader that share the same mistake cannot agree with each other.
template <class T>
void expect_cases(const std::vector<case_t<T>> &cases) {
  for (const case_t<T> &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bytes, with_elapsed_zeroed(bytes_of(c.value), c.elapsed_at));
    T back;
    size_t left = 0;
    // A failed ASSERT returns from this function, so the cases after it in the list are not run.
    // The checks below would have no meaning for a value that was not read.
    ASSERT_EQ(archive_result_t::SUCCESS, read_back(c.bytes, &back, &left));
    // Leftover bytes would mean that the reader stopped early and that whatever follows in a
    // stream would be misread.
    EXPECT_EQ(0u, left);
    EXPECT_EQ(held(c.value), held(back));
    // The expected bytes carry an elapsed time of zero, so the batch just read starts at about the
    // time of reading. Writing it again gives a small elapsed time once more, which has to be
    // zeroed here too.
    EXPECT_EQ(c.bytes, with_elapsed_zeroed(bytes_of(back), c.elapsed_at));
    // The prefixes run from the empty string to one byte short of the whole. Each must end as
    // SOCK_EOF, so a cut message may neither pass as complete nor be reported as a range error.
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      // A new value for each prefix, so nothing left by the previous, partly finished read can
      // influence this one.
      T partial;
      EXPECT_EQ(archive_result_t::SOCK_EOF, read_back(c.bytes.substr(0, n), &partial)) << "prefix " << n;
    }
  }
}

// On the wire PROFILE is the byte 0 and DONT_PROFILE the byte 1, as the ends of the expected
// messages below show.
const auto PROFILE = ql::profile_flag_t::PROFILE;
const auto NO_PROFILE = ql::profile_flag_t::DONT_PROFILE;

// The out-of-range test picks the first three of these by index and computes offsets into them, so
// a new case belongs after them.
std::vector<case_t<read_t>> read_cases() {
  const fixture_t &x = fx();
  std::vector<case_t<read_t>> cases;
  // Seven bytes: the tag 1, the key length 3, the three letters, the profile byte at offset 5 and
  // the read mode at offset 6. The out-of-range test changes the bytes at offsets 0, 5 and 6.
  cases.push_back({"a point read", read_t(point_read_t(store_key_t("abc")), NO_PROFILE, read_mode_t::SINGLE),
                   bytes({1, 3, 'a', 'b', 'c', 1, 1})});
  {
    // Each optional field is filled, so each presence byte up to the index is 1 and is followed by
    // its value.
    rget_read_t r;
    r.stamp = changefeed_stamp_t(x.addr, x.reg);
    r.region = x.reg;
    r.current_shard = x.reg;
    r.hints.emplace();
    (*r.hints)[x.reg] = store_key_t("k");
    r.selected_keys.emplace();
    (*r.selected_keys)[store_key_t("p")] = 2;
    r.optargs = x.one_optarg();
    r.table_name = "tbl";
    // One transform with a function and one without, so the second tag must follow directly after
    // the first one's function bytes.
    r.transforms = {ql::map_wire_func_t(x.f), ql::zip_wire_func_t()};
    r.terminal = ql::sum_wire_func_t();
    r.sindex = x.sindex(true);
    r.sorting = sorting_t::UNORDERED;
    // The fields before the batch are kept apart because their length is needed to find the
    // elapsed time: in order, the stamp, the region, the current shard, the hints, the selected
    // keys, the optional arguments, the user context and the table name.
    const std::string head = bytes({2, 1}) + x.addr_b + x.reg_b + x.reg_b + bytes({1}) + x.reg_b + bytes({1, 1}) +
                             x.reg_b + key("k") + bytes({1, 1}) + key("p") + le64(2) + x.one_optarg_b() + x.ctx_b +
                             str("tbl");
    // The elapsed time begins 41 bytes into the batch: one byte of batch type and five limits of
    // eight bytes, 1 + 5 * 8. The message ends with three single bytes for sorting, profile and
    // read mode, right after the index.
    cases.push_back({"a range read with every optional field",
                     read_t(r, PROFILE, read_mode_t::MAJORITY),
                     head + x.all_b + bytes({2, 1}) + x.f_b + bytes({6}) + bytes({1, 2, 0}) + bytes({1}) +
                         x.sindex_b(true) + bytes({0, 0, 0}),
                     {head.size() + 41}});
  }
  {
    rget_read_t r;
    r.region = x.reg;
    r.sorting = sorting_t::DESCENDING;
    const std::string head = bytes({2, 0}) + x.reg_b + bytes({0, 0, 0}) + x.no_optargs_b + x.ctx_b + str("");
    // After the batch come exactly six bytes: no transforms, no terminal, no index, then sorting
    // 2, profile 1 and read mode 2. The out-of-range test counts back over these six to find the
    // batch and the sorting byte.
    cases.push_back({"a range read with none",
                     read_t(r, NO_PROFILE, read_mode_t::OUTDATED),
                     head + x.all_b + bytes({0, 0, 0, 2, 1, 2}),
                     {head.size() + 41}});
  }
  {
    intersecting_geo_read_t r;
    r.region = x.reg;
    r.table_name = "t";
    r.terminal = ql::reduce_wire_func_t(x.f);
    r.sindex = x.sindex(false);
    r.query_geometry = x.row;
    // The zero after the tag says that there is no stamp. Unlike the range read, this read has no
    // current shard, hints or selected keys between its region and its optional arguments.
    const std::string head = bytes({3, 0}) + x.reg_b + x.no_optargs_b + x.ctx_b + str("t");
    // The index has no presence byte here, because this kind of read always carries one, and there
    // is no sorting byte before the profile and the read mode.
    cases.push_back({"an intersection read",
                     read_t(r, NO_PROFILE, read_mode_t::DEBUG_DIRECT),
                     head + x.all_b + bytes({0, 1, 6}) + x.f_b + x.sindex_b(false) + x.row_b + bytes({1, 3}),
                     {head.size() + 41}});
  }
  {
    // The region comes after the numbers. Those take 48 bytes: 16 for the center, 8 for the
    // distance, 8 for the result count and 16 for the ellipsoid. The test of oversized counts
    // fills the same stretch with zeros.
    nearest_geo_read_t r;
    r.center = {51.5, -0.25};
    r.max_dist = 1000;
    r.max_results = 7;
    r.geo_system = ellipsoid_spec_t(6378137.0, 1 / 298.257223563);
    r.region = x.reg;
    r.table_name = "t";
    r.sindex_id = "geo";
    cases.push_back({"a nearest read", read_t(r, NO_PROFILE, read_mode_t::SINGLE),
                     bytes({4}) + x.no_optargs_b + x.ctx_b + image(51.5) + image(-0.25) + image(1000.0) + le64(7) +
                         image(6378137.0) + image(1 / 298.257223563) + x.reg_b + str("t") + str("geo") +
                         bytes({1, 1})});
  }
  cases.push_back({"a changefeed subscription",
                   read_t(changefeed_subscribe_t(x.addr, x.reg), NO_PROFILE, read_mode_t::SINGLE),
                   bytes({5}) + x.addr_b + x.reg_b + bytes({1, 1})});
  // Has the same body as the subscription above, so the tag alone tells the two apart.
  cases.push_back({"a changefeed stamp", read_t(changefeed_stamp_t(x.addr, x.reg), NO_PROFILE, read_mode_t::SINGLE),
                   bytes({6}) + x.addr_b + x.reg_b + bytes({1, 1})});
  {
    // Starts with an address of 28 bytes and a uuid of 16, which places the transform count 44
    // bytes after the tag. The test of oversized counts relies on that distance.
    changefeed_limit_subscribe_t r;
    r.addr = x.addr;
    r.uuid = make_uuid(0x40);
    r.spec.range.transforms = {ql::map_wire_func_t(x.f)};
    r.spec.range.sindex = "idx";
    r.spec.range.sorting = sorting_t::ASCENDING;
    r.spec.range.datumspec = x.spec;
    r.spec.limit = 10;
    r.table = "tbl";
    r.region = x.reg;
    r.current_shard = x.reg;
    cases.push_back({"a limit subscription", read_t(r, NO_PROFILE, read_mode_t::SINGLE),
                     bytes({7}) + x.addr_b + uuid_bytes(0x40) + varint(1) + bytes({1}) + x.f_b + bytes({1}) +
                         str("idx") + bytes({1}) + x.spec_b + le32(10) + str("tbl") + x.no_optargs_b + x.ctx_b +
                         x.reg_b + bytes({1}) + x.reg_b + bytes({1, 1})});
  }
  cases.push_back({"a point stamp",
                   read_t(changefeed_point_stamp_t(x.addr, store_key_t("pk")), NO_PROFILE, read_mode_t::SINGLE),
                   bytes({8}) + x.addr_b + key("pk") + bytes({1, 1})});
  cases.push_back({"a distribution read", read_t(distribution_read_t(2, 128, x.reg), NO_PROFILE, read_mode_t::SINGLE),
                   bytes({9}) + le32(2) + le32(128) + x.reg_b + bytes({1, 1})});
  cases.push_back({"a dummy read", read_t(dummy_read_t(x.reg), NO_PROFILE, read_mode_t::SINGLE),
                   bytes({10}) + x.reg_b + bytes({1, 1})});
  return cases;
}

// Cases 0, 1, 2 and 4 are used by index in the out-of-range test, so their order matters. Each
// write ends with ten bytes: durability, profile and the eight bytes of limits.
std::vector<case_t<write_t>> write_cases() {
  const fixture_t &x = fx();
  std::vector<case_t<write_t>> cases;
  // The replace is given a user context, but the expected bytes hold none: the return-changes byte
  // directly follows the optional arguments. That byte is the eleventh from the end, before
  // durability, profile and limits.
  cases.push_back({"a batched replace",
                   write_t(batched_replace_t({store_key_t("a"), store_key_t("b")}, "id", x.f, global_optargs_t(),
                                             auth::user_context_t(), return_changes_t::YES),
                           durability_choice_t::HARD, NO_PROFILE, x.limits),
                   bytes({1, 2}) + key("a") + key("b") + str("id") + x.f_b + x.no_optargs_b + bytes({1}) +
                       bytes({1, 1}) + x.limits_b});
  // The limits appear twice, once as part of the insert and once at the end of the write. The byte
  // 3 is the conflict behavior, and the 1 after it says that a conflict function follows.
  cases.push_back({"a batched insert",
                   write_t(batched_insert_t({x.row}, "id", conflict_behavior_t::FUNCTION, x.f, x.limits,
                                            auth::user_context_t(), return_changes_t::ALWAYS),
                           durability_choice_t::SOFT, PROFILE, x.limits),
                   bytes({2, 1}) + x.row_b + str("id") + bytes({3, 1}) + x.f_b + x.limits_b + x.ctx_b + bytes({2}) +
                       bytes({2, 0}) + x.limits_b});
  cases.push_back(
      {"a point write",
       write_t(point_write_t(store_key_t("k"), x.row, true), durability_choice_t::DEFAULT, NO_PROFILE, x.limits),
       bytes({3}) + key("k") + x.row_b + bytes({1}) + bytes({0, 1}) + x.limits_b});
  cases.push_back({"a point delete",
                   write_t(point_delete_t(store_key_t("k")), durability_choice_t::DEFAULT, NO_PROFILE, x.limits),
                   bytes({4}) + key("k") + bytes({0, 1}) + x.limits_b});
  cases.push_back({"a sync", write_t(sync_t(x.reg), durability_choice_t::DEFAULT, NO_PROFILE, x.limits),
                   bytes({5}) + x.reg_b + bytes({0, 1}) + x.limits_b});
  cases.push_back({"a dummy write", write_t(dummy_write_t(x.reg), durability_choice_t::DEFAULT, NO_PROFILE, x.limits),
                   bytes({6}) + x.reg_b + bytes({0, 1}) + x.limits_b});
  return cases;
}

// Serves as the value of the error cases and as the source of their expected bytes, so the two
// cannot drift apart.
const ql::exc_t shard_error(ql::base_exc_t::OP_FAILED, "lost", ql::backtrace_id_t(2), 1);

// An answer holding the response, merged from that many shard answers.
template <class answer_t, class T>
answer_t answer(T &&response, uint32_t shard_count) {
  // The shard count is not a constructor argument here, so it is set on the finished answer before
  // it is returned.
  answer_t out(std::forward<T>(response));
  out.shard_count = shard_count;
  return out;
}

// Fixes the answer type so that callers leave the response type to be deduced. An lvalue is
// forwarded as an lvalue, which lets a block below change its response and use it for a second
// case.
template <class T>
read_response_t read_answer(T &&response, uint32_t shard_count) {
  return answer<read_response_t>(std::forward<T>(response), shard_count);
}

// Cases 1, 3 and 9 and the last one are used by index in the out-of-range test. Each answer ends
// with its events, as a count and the entries, and then four bytes of shard count.
std::vector<case_t<read_response_t>> read_response_cases() {
  const fixture_t &x = fx();
  const std::string no_events = varint(0);
  std::vector<case_t<read_response_t>> cases;
  cases.push_back({"a row", read_answer(point_read_response_t(x.row), 1), bytes({1}) + x.row_b + no_events + le32(1)});
  {
    rget_read_response_t r;
    r.stamp_response.emplace();
    r.stamp_response->stamp_infos.emplace();
    (*r.stamp_response->stamp_infos)[make_uuid(0x20)] = shard_stamp_info_t{7, x.reg, store_key_t("a")};
    ql::grouped_t<uint64_t> counts;
    counts.m[ql::datum_t()] = 3;
    r.result = counts;
    r.quql_version = quql_version_t::LATEST;
    read_response_t answer = read_answer(r, 2);
    answer.event_log = {profile::start_t("go", 11), profile::split_t(2), profile::sample_t("s", 12, 3),
                        profile::stop_t(13)};
    // The result starts after the four leading bytes, the uuid, the eight-byte stamp, the region
    // and the two-byte key. Its four bytes are the tag 1, one group, 0 for the empty group datum
    // and the count 3. The version byte 6 comes next, then four events tagged 1 to 4.
    cases.push_back({"a range read's counts with stamps and events", answer,
                     bytes({2, 1, 1, 1}) + uuid_bytes(0x20) + le64(7) + x.reg_b + key("a") + bytes({1, 1, 0, 3}) +
                         bytes({6}) + varint(4) + bytes({1}) + str("go") + le64(11) + bytes({2}) + le32(2) +
                         bytes({3}) + str("s") + le64(12) + le32(3) + bytes({4}) + le64(13) + le32(2)});
  }
  {
    rget_read_response_t r;
    r.result = shard_error;
    // The 0 says that there are no stamps and the 7 is the result tag of an error. The version was
    // not set on this response, and its default is written as the byte 2.
    cases.push_back({"a range read's error", read_answer(r, 1),
                     bytes({2, 0, 7}) + bytes_of(shard_error) + bytes({2}) + no_events + le32(1)});
  }
  {
    nearest_geo_read_response_t r;
    r.outcome = nearest_geo_read_response_t::result_t{{2.5, x.row}};
    cases.push_back(
        {"the nearest rows", read_answer(r, 1), bytes({3, 1, 1}) + image(2.5) + x.row_b + no_events + le32(1)});
    r.outcome = shard_error;
    cases.push_back(
        {"a nearest read's error", read_answer(r, 1), bytes({3, 2}) + bytes_of(shard_error) + no_events + le32(1)});
  }
  {
    changefeed_subscribe_response_t r;
    r.servers = {make_uuid(0x30)};
    r.addrs = {x.addr};
    cases.push_back({"a subscription's servers", read_answer(r, 1),
                     bytes({4, 1}) + uuid_bytes(0x30) + bytes({1}) + x.addr_b + no_events + le32(1)});
  }
  {
    changefeed_limit_subscribe_response_t r;
    r.shards = 3;
    r.limit_managers = {x.addr};
    cases.push_back({"a limit subscription's managers", read_answer(r, 1),
                     bytes({5}) + le64(3) + bytes({1}) + x.addr_b + no_events + le32(1)});
  }
  // A stamp answer without stamps is still a valid message: a 0 in place of the stamps and then
  // the usual ending.
  cases.push_back({"no stamps", read_answer(changefeed_stamp_response_t(), 1), bytes({6, 0}) + no_events + le32(1)});
  {
    changefeed_point_stamp_response_t r;
    r.resp.emplace();
    r.resp->stamp = {make_uuid(0x50), 9};
    r.resp->initial_val = x.row;
    cases.push_back({"a point stamp", read_answer(r, 1),
                     bytes({7, 1}) + uuid_bytes(0x50) + le64(9) + x.row_b + no_events + le32(1)});
    cases.push_back(
        {"no point stamp", read_answer(changefeed_point_stamp_response_t(), 1), bytes({7, 0}) + no_events + le32(1)});
  }
  {
    // The count is negative to show that it travels as a signed 64-bit number: -1 becomes eight
    // bytes of 0xff.
    distribution_read_response_t r;
    r.region = x.reg;
    r.counts_by_key[store_key_t("k")] = -1;
    cases.push_back({"key counts", read_answer(r, 1),
                     bytes({8}) + x.reg_b + bytes({1}) + key("k") + le64(uint64_t(-1)) + no_events + le32(1)});
  }
  // This answer has no body, so the event count directly follows the tag. The out-of-range test
  // uses that to reach the event count with a single byte in front of it.
  cases.push_back({"a dummy answer", read_answer(dummy_read_response_t(), 4), bytes({9}) + no_events + le32(4)});
  return cases;
}

template <class T>
write_response_t write_answer(T &&response, uint32_t shard_count) {
  return answer<write_response_t>(std::forward<T>(response), shard_count);
}

// Cases 1, 2 and 4 are used by index in the out-of-range test. The two outcomes are chosen so that
// their byte is 1, since a 0 could also come from a field that was never filled in.
std::vector<case_t<write_response_t>> write_response_cases() {
  const fixture_t &x = fx();
  const std::string no_events = varint(0);
  return {
      {"statistics", write_answer(x.row, 3), bytes({1}) + x.row_b + no_events + le32(3)},
      {"a point write", write_answer(point_write_response_t(point_write_outcome_t::ROW_EXISTED), 1),
       bytes({2, 1}) + no_events + le32(1)},
      {"a point delete", write_answer(point_delete_response_t(point_delete_outcome_t::NOT_FOUND), 1),
       bytes({3, 1}) + no_events + le32(1)},
      {"a sync", write_answer(sync_response_t(), 1), bytes({4}) + no_events + le32(1)},
      {"a dummy write", write_answer(dummy_write_response_t(), 1), bytes({5}) + no_events + le32(1)},
  };
}

TEST(ProtocolWire, ReadsByteForByte) { expect_cases(read_cases()); }
TEST(ProtocolWire, WritesByteForByte) { expect_cases(write_cases()); }
TEST(ProtocolWire, ReadAnswersByteForByte) { expect_cases(read_response_cases()); }
TEST(ProtocolWire, WriteAnswersByteForByte) { expect_cases(write_response_cases()); }

// The vectors are sized by the variants themselves, so adding an alternative without adding a case
// leaves a false entry and fails here. Several cases for one alternative just set the same entry
// again.
TEST(ProtocolWire, EveryAlternativeHasACase) {
  std::vector<bool> reads(read_t::variant_t::alternative_count), writes(write_t::variant_t::alternative_count),
      read_answers(read_response_t::variant_t::alternative_count),
      write_answers(write_response_t::variant_t::alternative_count);
  for (const auto &c : read_cases()) reads[held(c.value)] = true;
  for (const auto &c : write_cases()) writes[held(c.value)] = true;
  for (const auto &c : read_response_cases()) read_answers[held(c.value)] = true;
  for (const auto &c : write_response_cases()) write_answers[held(c.value)] = true;
  for (const auto *seen : {&reads, &writes, &read_answers, &write_answers}) {
    EXPECT_EQ(std::vector<bool>(seen->size(), true), *seen);
  }
}

// One byte of a case's bytes replaced.
std::string with_byte(std::string b, size_t at, int value) {
  // at() throws when the position is outside the string, so a wrongly computed offset fails the
  // test instead of writing beyond the bytes. The string is a copy, and the case it came from
  // stays intact.
  b.at(at) = static_cast<char>(value);
  return b;
}

// Drops the value and keeps the result of the read, which gives the readers of all four types the
// one signature that bad_case_t::read needs.
template <class T>
archive_result_t read_as(const std::string &b) {
  T out;
  return read_back(b, &out);
}

struct bad_case_t {
  const char *what;
  archive_result_t (*read)(const std::string &);
  std::string bytes;
};

TEST(ProtocolWire, TagsEnumerationsAndFlagsOutOfRangeAreRangeErrors) {
  const fixture_t &x = fx();
  const auto rc = read_cases();
  const auto wc = write_cases();
  const auto rrc = read_response_cases();
  const auto wrc = write_response_cases();
  const std::string point = rc[0].bytes;
  const std::string full_range = rc[1].bytes;
  const std::string bare_range = rc[2].bytes;
  const std::string replace = wc[0].bytes;
  const std::string insert = wc[1].bytes;
  const std::string counts = rrc[1].bytes;
  // In the range read with none, the sorting byte comes before the profile and mode bytes, and the batch before
  // the empty transform list and the two absent values.
  const size_t sorting_at = bare_range.size() - 3;
  // Counts back over the six single bytes that end the message and then over the whole batch,
  // which lands on the batch type.
  const size_t batch_at = bare_range.size() - 6 - x.all_b.size();
  // In the range read with every field: the transforms follow the batch, the terminal follows them.
  const size_t transforms_at = rc[1].elapsed_at[0] + 8;
  // Skips the transform count and the first tag (2), the function, the second transform's tag (1)
  // and the terminal's presence byte (1).
  const size_t terminal_tag_at = transforms_at + 2 + x.f_b.size() + 1 + 1;
  // The flag is the last byte of the index, and sorting, profile and read mode follow it, so it is
  // the fourth byte from the end.
  const size_t sindex_flag_at = full_range.size() - 4;
  // In the answer with counts: the result's tag and the version byte.
  const size_t result_tag_at = 4 + 16 + 8 + x.reg_b.size() + 2;
  // The result takes four bytes in this answer: its tag, the group count, the group datum and the
  // count. The event count is the next byte after the version, which puts the first event's tag at
  // version_at + 2.
  const size_t version_at = result_tag_at + 4;
  const size_t sync_flags_at = 1 + x.reg_b.size();
  // Most entries replace one byte of a valid message by the value just below or just above its
  // range, so nothing but that byte can be the reason for the refusal. The two counts of 2^32 are
  // the first that no longer fit into 32 bits.
  const std::vector<bad_case_t> cases = {
      {"read tag 0", read_as<read_t>, with_byte(point, 0, 0)},
      {"read tag 11", read_as<read_t>, with_byte(point, 0, 11)},
      {"write tag 0", read_as<write_t>, with_byte(wc[4].bytes, 0, 0)},
      {"write tag 7", read_as<write_t>, with_byte(wc[4].bytes, 0, 7)},
      {"read answer tag 0", read_as<read_response_t>, with_byte(rrc.back().bytes, 0, 0)},
      {"read answer tag 10", read_as<read_response_t>, with_byte(rrc.back().bytes, 0, 10)},
      {"write answer tag 0", read_as<write_response_t>, with_byte(wrc.back().bytes, 0, 0)},
      {"write answer tag 6", read_as<write_response_t>, with_byte(wrc.back().bytes, 0, 6)},
      {"profile 2", read_as<read_t>, with_byte(point, 5, 2)},
      {"read mode 4", read_as<read_t>, with_byte(point, 6, 4)},
      {"read mode 0x80", read_as<read_t>, with_byte(point, 6, 0x80)},
      {"durability 3", read_as<write_t>, with_byte(wc[4].bytes, sync_flags_at, 3)},
      {"write profile 2", read_as<write_t>, with_byte(wc[4].bytes, sync_flags_at + 1, 2)},
      {"sorting 3", read_as<read_t>, with_byte(bare_range, sorting_at, 3)},
      {"stamp presence 2", read_as<read_t>, with_byte(bare_range, 1, 2)},
      {"batch type 4", read_as<read_t>, with_byte(bare_range, batch_at, 4)},
      {"transform tag 0", read_as<read_t>, with_byte(full_range, transforms_at + 1, 0)},
      {"transform tag 7", read_as<read_t>, with_byte(full_range, transforms_at + 1, 7)},
      {"terminal tag 0", read_as<read_t>, with_byte(full_range, terminal_tag_at, 0)},
      {"terminal tag 7, the limit read that never travels", read_as<read_t>, with_byte(full_range, terminal_tag_at, 7)},
      {"terminal tag 8", read_as<read_t>, with_byte(full_range, terminal_tag_at, 8)},
      {"index value flag 2", read_as<read_t>, with_byte(full_range, sindex_flag_at, 2)},
      {"return changes 3", read_as<write_t>, with_byte(replace, replace.size() - 11, 3)},
      {"conflict 4", read_as<write_t>, with_byte(insert, 2 + x.row_b.size() + 3, 4)},
      {"overwrite flag 2", read_as<write_t>, with_byte(wc[2].bytes, 1 + 2 + x.row_b.size(), 2)},
      {"point write outcome 2", read_as<write_response_t>, with_byte(wrc[1].bytes, 1, 2)},
      {"point delete outcome 2", read_as<write_response_t>, with_byte(wrc[2].bytes, 1, 2)},
      {"result tag 0", read_as<read_response_t>, with_byte(counts, result_tag_at, 0)},
      {"result tag 8", read_as<read_response_t>, with_byte(counts, result_tag_at, 8)},
      {"query language version 1", read_as<read_response_t>, with_byte(counts, version_at, 1)},
      {"query language version 7", read_as<read_response_t>, with_byte(counts, version_at, 7)},
      {"nearest outcome tag 0", read_as<read_response_t>, with_byte(rrc[3].bytes, 1, 0)},
      {"nearest outcome tag 3", read_as<read_response_t>, with_byte(rrc[3].bytes, 1, 3)},
      {"point stamp presence 2", read_as<read_response_t>, with_byte(rrc[9].bytes, 1, 2)},
      {"event tag 5", read_as<read_response_t>, with_byte(counts, version_at + 2, 5)},
      {"a key list of 2^32 keys", read_as<write_t>, bytes({1}) + varint(uint64_t(1) << 32) + key("a")},
      {"an event log of 2^32 events", read_as<read_response_t>, bytes({9}) + varint(uint64_t(1) << 32)},
  };
  for (const bad_case_t &c : cases) {
    EXPECT_EQ(archive_result_t::RANGE_ERROR, c.read(c.bytes)) << c.what;
  }
}

// The count 0xffffffff still fits into 32 bits, so it is not refused as out of range. The reader
// has to go on to the first missing element and report the end of the stream, where reserving room
// for 4,294,967,295 elements up front would be ruinous.
TEST(ProtocolWire, CountsBeyondTheInputEndTheReadWithoutAllocatingThem) {
  const std::string ctx_b = bytes_of(auth::user_context_t());
  const std::vector<bad_case_t> cases = {
      {"rows to insert", read_as<write_t>, bytes({2}) + varint(0xffffffff)},
      {"keys to replace", read_as<write_t>, bytes({1}) + varint(0xffffffff)},
      {"transforms of a limit subscription", read_as<read_t>, bytes({7}) + std::string(44, '\0') + varint(0xffffffff)},
      {"limit managers", read_as<read_response_t>, bytes({5}) + le64(1) + varint(0xffffffff)},
      {"a table name", read_as<read_t>,
       bytes({4, 0}) + ctx_b + std::string(48, '\0') + region(0, 1, "", "") + varint(0xffffffff)},
  };
  for (const bad_case_t &c : cases) {
    EXPECT_EQ(archive_result_t::SOCK_EOF, c.read(c.bytes)) << c.what;
  }
}

TEST(ProtocolWire, ABatchedReplaceArrivesWithTheDefaultUserContext) {
  // Has to differ from a default user context, or the comparison after the replace would hold even
  // if the sender's context had been carried.
  const auth::user_context_t sender(auth::username_t("bob"), true);
  const write_t w(batched_replace_t({store_key_t("a")}, "id", fx().f, global_optargs_t(), sender, return_changes_t::NO),
                  durability_choice_t::DEFAULT, NO_PROFILE, ql::configured_limits_t());
  write_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(bytes_of(w), &back));
  // Refers to the value inside back. The next read_back() into back puts an insert there, so the
  // reference must not be used after that.
  const auto &replace = std::get<batched_replace_t>(back.write);
  EXPECT_EQ(auth::user_context_t(), replace.user_context);
  EXPECT_EQ(std::vector<store_key_t>{store_key_t("a")}, replace.keys);
  // A batched insert carries its user context.
  const write_t insert(batched_insert_t({fx().row}, "id", conflict_behavior_t::ERROR, std::nullopt,
                                        ql::configured_limits_t(), sender, return_changes_t::NO),
                       durability_choice_t::DEFAULT, NO_PROFILE, ql::configured_limits_t());
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(bytes_of(insert), &back));
  EXPECT_EQ(sender, std::get<batched_insert_t>(back.write).user_context);
  EXPECT_FALSE(std::get<batched_insert_t>(back.write).conflict_func.has_value());
}

TEST(ProtocolWire, ABatchReadBackStartsAsLongAgoAsTheBytesSay) {
  const std::string head =
      bytes({2, 0}) + region(0, 1, "", "") + bytes({0, 0, 0}) + fx().no_optargs_b + fx().ctx_b + str("");
  // No transforms, no terminal, no index, sorting 0, profile 1 and read mode 1. These bytes make
  // the message complete, so a refusal further down comes from the batch alone.
  const std::string tail = bytes({0, 0, 0, 0, 1, 1});
  read_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(head + bytes({0}) + le64(2) + le64(9) + le64(1000) + le64(4) +
                                                     le64(500000) + le64(5000000) + tail,
                                                 &back));
  const ql::batchspec_t &spec = std::get<rget_read_t>(back.read).batchspec;
  EXPECT_EQ(ql::batch_type_t::NORMAL, spec.get_batch_type());
  EXPECT_EQ(2, spec.get_min_els());
  EXPECT_EQ(9, spec.get_max_els());
  EXPECT_EQ(1000, spec.get_max_size());
  EXPECT_EQ(4, spec.get_first_scaledown());
  EXPECT_EQ(500000, spec.get_max_dur());
  // The bytes say that the batch started 5,000,000 microseconds, or five seconds, before they were
  // written. The start is rebuilt from the reader's clock, and time passes until this line, so the
  // difference can be larger than that.
  EXPECT_GE(current_microtime() - spec.get_start_time(), 5000000u);
  // Limits that no batch can keep: no rows at least, fewer at most than at least, no bytes, no scale-down, a
  // negative time.
  for (const std::string &bad : {bytes({0}) + le64(0) + le64(9) + le64(1000) + le64(4) + le64(0),
                                 bytes({0}) + le64(5) + le64(4) + le64(1000) + le64(4) + le64(0),
                                 bytes({0}) + le64(1) + le64(9) + le64(0) + le64(4) + le64(0),
                                 bytes({0}) + le64(1) + le64(9) + le64(1000) + le64(0) + le64(0),
                                 bytes({0}) + le64(1) + le64(9) + le64(1000) + le64(4) + le64(uint64_t(-1))}) {
    // Each bad batch consists of the type and the five limits. The zero elapsed time and the tail
    // complete the message, so running out of input cannot be what stops the read.
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_back(head + bad + le64(0) + tail, &back));
  }
}

TEST(ProtocolWireDeathTest, ALimitReadIsNeverWritten) {
  rget_read_t r;
  r.terminal = ql::limit_read_t();
  // Building such a read is allowed; writing it is what ends the process. On the reading side the
  // matching terminal tag, 7, is refused as a range error.
  const read_t read(r, NO_PROFILE, read_mode_t::SINGLE);
  EXPECT_DEATH(bytes_of(read), "Cannot serialize a `limit_read_t`.");
}

}  // namespace protocol_wire_test
}  // namespace
