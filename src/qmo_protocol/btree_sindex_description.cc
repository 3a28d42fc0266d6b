// The byte form of secondary-index descriptions, and the stop on indexes of releases no longer supported.

#include "qmo_protocol/btree_sindex_description.hpp"

#include "containers/archive/vector_stream.hpp"
#include "errors.hpp"
#include "qmo_protocol/error.hpp"

// Turns an index description into bytes and back. Writing puts a format version byte first, then
// three language version bytes, the mapping function and the multi and geo flags; reading takes
// them in the same order, so the two functions must change together. Reading checks each version
// and flag byte against its range before casting it to an enum, and fills the caller's description
// only after the whole input is consumed. Descriptions too old to read go to a handler that must
// not return; the stopping variant passes one that reports a user error and ends the process.
sindex_description_t::sindex_description_t()
    : original_quql_version(quql_version_t::LATEST), latest_compatible_quql_version(quql_version_t::LATEST),
      latest_checked_quql_version(quql_version_t::LATEST), multi(sindex_multi_bool_t::SINGLE),
      geo(sindex_geo_bool_t::REGULAR) {}

sindex_description_t::sindex_description_t(ql::wire_func_t _mapping, sindex_multi_bool_t _multi,
                                           sindex_geo_bool_t _geo)
    : mapping(std::move(_mapping)), original_quql_version(quql_version_t::LATEST),
      latest_compatible_quql_version(quql_version_t::LATEST), latest_checked_quql_version(quql_version_t::LATEST),
      multi(_multi), geo(_geo) {}

void write_index_description(write_message_t *wm, const sindex_description_t &description) {
  // Must stay the first byte: the reader decides from it how to decode the mapping function and
  // whether a geo byte follows the multi flag.
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<int8_t>(cluster_version_t::CLUSTER));
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<int8_t>(description.original_quql_version));
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<int8_t>(description.latest_compatible_quql_version));
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<int8_t>(description.latest_checked_quql_version));
  serialize_wire_func(wm, description.mapping);
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<uint8_t>(description.multi));
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<uint8_t>(description.geo));
}

std::vector<char> serialize_index_description(const sindex_description_t &description) {
  write_message_t wm;
  write_index_description(&wm, description);
  vector_stream_t stream;
  guarantee(send_write_message(&stream, &wm) == 0);
  return stream.vector();
}

namespace {

const char *const DESCRIPTION = "sindex description";

int8_t read_byte(read_stream_t *s, const char *field) {
  int8_t byte;
  // The check comes before the return, because a failed read may leave byte without a value. The
  // field name tells the resulting error which part of the description was bad.
  throw_if_bad_deserialization(deserialize<cluster_version_t::CLUSTER>(s, &byte), field);
  return byte;
}

// A language version byte: the readable ones, or (for the original version alone) an obsolete one.
quql_version_t read_quql_version(read_stream_t *s, const char *field, bool obsolete_allowed,
                                 const obsolete_sindex_handler_t &obsolete_handler) {
  const int8_t byte = read_byte(s, field);
  // With obsolete_allowed false, a 0 or 1 gets no special treatment here and has to pass the range
  // check below like any other value.
  if (obsolete_allowed && (byte == 0 || byte == 1)) {
    obsolete_handler(static_cast<obsolete_quql_version_t>(byte));
    // A handler has to throw or end the process. If it returned, an obsolete version would go on
    // as if it were readable.
    unreachable("the handler of obsolete indexes returned");
  }
  // Above the latest: written by a later release, whose index functions this one can't promise to evaluate alike.
  if (byte < static_cast<int8_t>(quql_version_t::EARLIEST) || byte > static_cast<int8_t>(quql_version_t::LATEST))
    throw_if_bad_deserialization(archive_result_t::RANGE_ERROR, field);
  return static_cast<quql_version_t>(byte);
}

// The flags are written as uint8_t and read as int8_t; both are one byte wide and agree on 0 and
// 1. A stored 255 reads as -1 and is refused, so the enum casts in the caller see nothing but 0 or
// 1.
uint8_t read_flag(read_stream_t *s) {
  const int8_t byte = read_byte(s, DESCRIPTION);
  if (byte != 0 && byte != 1)
    throw_if_bad_deserialization(archive_result_t::RANGE_ERROR, DESCRIPTION);
  return static_cast<uint8_t>(byte);
}

}  // namespace

void read_index_description(const std::vector<char> &bytes, sindex_description_t *description_out,
                            const obsolete_sindex_handler_t &obsolete_handler) {
  // The stream gets its own copy, so the caller's bytes stay as they were.
  vector_read_stream_t stream(std::vector<char>(bytes), 0);
  const int8_t version_byte = read_byte(&stream, DESCRIPTION);
  // Tested before the range check, so that these two values reach the handler instead of the query
  // error below. Both are reported as v1_13, since the leading byte alone decides here.
  if (version_byte == 0 || version_byte == 1) {
    obsolete_handler(obsolete_quql_version_t::v1_13);
    unreachable("the handler of obsolete indexes returned");
  }
  if (version_byte < static_cast<int8_t>(cluster_version_t::v1_14) ||
      version_byte > static_cast<int8_t>(cluster_version_t::CLUSTER)) {
    // An unknown format version is raised as a query error with its own message, while a bad byte
    // further on goes through throw_if_bad_deserialization.
    throw ql::exc_t(ql::base_exc_t::INTERNAL, "Unrecognized secondary index version, secondary index not created.",
                    ql::backtrace_id_t::empty());
  }
  const cluster_version_t version = static_cast<cluster_version_t>(version_byte);

  // Filled as a local and moved out at the very end, so an exception halfway leaves
  // *description_out untouched.
  sindex_description_t description;
  description.original_quql_version = read_quql_version(&stream, "original_quql_version", true, obsolete_handler);
  description.latest_compatible_quql_version =
      read_quql_version(&stream, "latest_compatible_quql_version", false, obsolete_handler);
  description.latest_checked_quql_version =
      read_quql_version(&stream, "latest_checked_quql_version", false, obsolete_handler);
  // Of all the fields, the mapping is the one decoded by the stored format version; the single
  // bytes around it are read alike for every version accepted above.
  throw_if_bad_deserialization(deserialize_wire_func(version, &stream, &description.mapping), DESCRIPTION);
  description.multi = static_cast<sindex_multi_bool_t>(read_flag(&stream));
  // The v1_14 format ends after the multi flag. Asking for a geo byte there would run past the end
  // of the input and fail, so such an index is taken as regular.
  description.geo =
      version == cluster_version_t::v1_14 ? sindex_geo_bool_t::REGULAR : static_cast<sindex_geo_bool_t>(read_flag(&stream));

  char extra;
  // Tries to read one byte more, and 0 bytes read means the input is used up. Leftover bytes mean
  // that reader and writer disagree about the layout, which fails the guarantee instead of
  // throwing.
  guarantee(stream.read(&extra, 1) == 0, "An sindex description was incompletely deserialized.");
  *description_out = std::move(description);
}

// Fulfils the handler's duty not to return: both known versions leave the switch with their
// message reported and then reach the exit below.
void stop_on_obsolete_sindex(obsolete_quql_version_t version) {
  switch (version) {
    case obsolete_quql_version_t::v1_13:
      report_user_error(
          "Encountered a Quillmoor 1.13 secondary index, which is no longer supported.  You can use Quillmoor 2.0.5 "
          "to update your secondary index.");
      break;
    case obsolete_quql_version_t::pre_v1_16:
      report_user_error(
          "Encountered an index from before Quillmoor 1.16, which is no longer supported.  You can use Quillmoor "
          "2.1 to update your secondary index.");
      break;
    default:
      unreachable();
  }
  exit_after_user_error();
}

// Only obsolete versions end the process here; truncated or out-of-range input still throws to the
// caller.
void read_index_description_or_stop(const std::vector<char> &bytes, sindex_description_t *description_out) {
  read_index_description(bytes, description_out, stop_on_obsolete_sindex);
}
