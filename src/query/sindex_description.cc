// The byte form of secondary-index descriptions.

#include "query/sindex_description.hpp"

#include "base/archive/vector_stream.hpp"
#include "base/errors.hpp"
#include "datum/error.hpp"

// All three language versions start at the latest, and the index is neither multi nor geospatial
// until told otherwise.
sindex_description_t::sindex_description_t()
    : original_quql_version(quql_version_t::LATEST), latest_compatible_quql_version(quql_version_t::LATEST),
      latest_checked_quql_version(quql_version_t::LATEST), multi(sindex_multi_bool_t::SINGLE),
      geo(sindex_geo_bool_t::REGULAR) {}

// A function handed in here counts as written in the latest language version; a caller with an
// older one must set the versions afterwards, as description_of_definition does.
sindex_description_t::sindex_description_t(ql::wire_func_t _mapping, sindex_multi_bool_t _multi,
                                           sindex_geo_bool_t _geo)
    : mapping(std::move(_mapping)), original_quql_version(quql_version_t::LATEST),
      latest_compatible_quql_version(quql_version_t::LATEST), latest_checked_quql_version(quql_version_t::LATEST),
      multi(_multi), geo(_geo) {}

// The constructor has set all three versions to the latest; the two that depend on the function
// are then lowered to its own, and the checked version is left alone.
sindex_description_t description_of_definition(const sindex_definition_t &definition) {
  sindex_description_t description(definition.func, definition.multi, definition.geo);
  description.original_quql_version = definition.func_version;
  description.latest_compatible_quql_version = definition.func_version;
  return description;
}

// The latest compatible and latest checked versions have no place in a definition and are dropped.
// A definition therefore survives the trip through a description and back, while a description
// need not survive the opposite trip.
sindex_definition_t definition_of_description(const sindex_description_t &description) {
  sindex_definition_t definition;
  definition.func = description.mapping;
  definition.func_version = description.original_quql_version;
  definition.multi = description.multi;
  definition.geo = description.geo;
  return definition;
}

void write_index_description(write_message_t *wm, const sindex_description_t &description) {
  // This leading byte tells read_description in which wire form the function follows and whether a
  // geo byte ends the description, so it has to come first.
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<int8_t>(cluster_version_t::CLUSTER));
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<int8_t>(description.original_quql_version));
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<int8_t>(description.latest_compatible_quql_version));
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<int8_t>(description.latest_checked_quql_version));
  serialize_wire_func(wm, description.mapping);
  // Written unsigned but read back through a signed byte; the two flag values, 0 and 1, are the
  // same byte either way.
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<uint8_t>(description.multi));
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<uint8_t>(description.geo));
}

std::vector<char> serialize_index_description(const sindex_description_t &description) {
  write_message_t wm;
  write_index_description(&wm, description);
  vector_stream_t stream;
  // The target is a buffer in memory, so a failed send is treated as a broken assumption and not
  // as an error to report.
  guarantee(send_write_message(&stream, &wm) == 0);
  return stream.vector();
}

namespace {

const char *const DESCRIPTION = "sindex description";

// A stream that ends too early raises an exception here, with the field's name passed along, so
// callers can use the byte without checking a result.
int8_t read_byte(read_stream_t *s, const char *field) {
  int8_t byte;
  throw_if_bad_deserialization(deserialize<cluster_version_t::CLUSTER>(s, &byte), field);
  return byte;
}

// A language version byte: the readable ones, or (for the original version alone) an obsolete one.
quql_version_t read_quql_version(read_stream_t *s, const char *field, bool obsolete_allowed,
                                 const obsolete_sindex_handler_t &obsolete_handler) {
  const int8_t byte = read_byte(s, field);
  if (obsolete_allowed && (byte == 0 || byte == 1)) {
    // Bytes 0 and 1 are exactly the enumerators of obsolete_quql_version_t, which makes the cast
    // valid. The handler has to leave by an exception, since coming back from it is fatal.
    obsolete_handler(static_cast<obsolete_quql_version_t>(byte));
    unreachable("the handler of obsolete indexes returned");
  }
  // Above the latest: written by a later release, whose index functions this one can't promise to evaluate alike.
  if (byte < static_cast<int8_t>(quql_version_t::EARLIEST) || byte > static_cast<int8_t>(quql_version_t::LATEST))
    throw_if_bad_deserialization(archive_result_t::RANGE_ERROR, field);
  // The range check above has thrown for anything else, so the cast yields a known version.
  return static_cast<quql_version_t>(byte);
}

uint8_t read_flag(read_stream_t *s) {
  const int8_t byte = read_byte(s, DESCRIPTION);
  // Checked before the callers cast the result to an enumeration, so only 0 and 1 ever reach multi
  // and geo.
  if (byte != 0 && byte != 1)
    throw_if_bad_deserialization(archive_result_t::RANGE_ERROR, DESCRIPTION);
  return static_cast<uint8_t>(byte);
}

// A description out of the store's own blocks, or (outside) one that a client hands in. From outside, a buffer that
// ends before either of the first two versions is an index of release 1.13, and bytes left over are refused, where
// in the store they mean a broken block.
void read_description(const std::vector<char> &bytes, bool outside, sindex_description_t *description_out,
                      const obsolete_sindex_handler_t &obsolete_handler) {
  // The stream gets its own copy of the bytes; the caller's vector stays intact for the size tests
  // below.
  vector_read_stream_t stream(std::vector<char>(bytes), 0);
  const auto obsolete = [&](obsolete_quql_version_t version) {
    obsolete_handler(version);
    unreachable("the handler of obsolete indexes returned");
  };
  // Has to precede the first read, which would report an empty buffer as unreadable and not as
  // obsolete.
  if (outside && bytes.empty()) obsolete(obsolete_quql_version_t::v1_13);
  const int8_t version_byte = read_byte(&stream, DESCRIPTION);
  // Serialization versions 0 and 1 are obsolete for stored and outside descriptions alike, and
  // both are reported as release 1.13.
  if (version_byte == 0 || version_byte == 1) obsolete(obsolete_quql_version_t::v1_13);
  if (version_byte < static_cast<int8_t>(cluster_version_t::v1_14) ||
      version_byte > static_cast<int8_t>(cluster_version_t::CLUSTER)) {
    throw ql::exc_t(ql::base_exc_t::INTERNAL, "Unrecognized secondary index version, secondary index not created.",
                    ql::backtrace_id_t::empty());
  }
  const cluster_version_t version = static_cast<cluster_version_t>(version_byte);
  // Only the serialization version is present. Without this test the next read would raise an
  // archive error for the missing language version. An unknown version byte has already been
  // refused above, even when it stands alone.
  if (outside && bytes.size() == 1) obsolete(obsolete_quql_version_t::v1_13);

  // Filled in locally and moved out as the last step, so the caller's description is unchanged if
  // anything below throws.
  sindex_description_t description;
  // Only the original version may be obsolete: a 1 here goes to the handler, while a 1 in either
  // of the next two fields is a range error.
  description.original_quql_version = read_quql_version(&stream, "original_quql_version", true, obsolete_handler);
  description.latest_compatible_quql_version =
      read_quql_version(&stream, "latest_compatible_quql_version", false, obsolete_handler);
  description.latest_checked_quql_version =
      read_quql_version(&stream, "latest_checked_quql_version", false, obsolete_handler);
  // Decoded by the description's own serialization version, so functions stored in an older form
  // stay readable.
  throw_if_bad_deserialization(deserialize_wire_func(version, &stream, &description.mapping), DESCRIPTION);
  description.multi = static_cast<sindex_multi_bool_t>(read_flag(&stream));
  // Version 1.14 descriptions end after multi; trying to read a geo byte from one would run off
  // its end.
  description.geo =
      version == cluster_version_t::v1_14 ? sindex_geo_bool_t::REGULAR : static_cast<sindex_geo_bool_t>(read_flag(&stream));

  // Tries to read one byte more than the format holds; getting none shows that the description
  // filled the buffer exactly.
  char extra;
  const bool consumed = stream.read(&extra, 1) == 0;
  // Comes before the guarantee so that a client's surplus bytes raise an exception it can be told
  // about, where the same surplus in a stored description fails the guarantee.
  if (outside && !consumed) throw archive_exc_t("The sindex description is followed by bytes that are not part of it.");
  guarantee(consumed, "An sindex description was incompletely deserialized.");
  *description_out = std::move(description);
}

}  // namespace

void read_index_description(const std::vector<char> &bytes, sindex_description_t *description_out,
                            const obsolete_sindex_handler_t &obsolete_handler) {
  read_description(bytes, false, description_out, obsolete_handler);
}

void read_outside_index_description(const std::vector<char> &bytes, sindex_description_t *description_out,
                                    const obsolete_sindex_handler_t &obsolete_handler) {
  read_description(bytes, true, description_out, obsolete_handler);
}
