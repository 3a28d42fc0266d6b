// Index definitions to and from the blobs of index status.

#include "query/terms/sindex_blob.hpp"

#include <vector>

#include "base/archive/archive.hpp"
#include "datum/error.hpp"
#include "query/sindex_description.hpp"

namespace ql {

namespace {

// Turns an index definition into a byte string that names its own kind, and back. Writing goes
// from the definition through its description to serialized bytes behind this prefix; reading
// checks the prefix, parses what follows and rebuilds the definition. Both directions share this
// constant, so changing it would make blobs already handed out unreadable.
const std::string BLOB_PREFIX = "$quql_index_function$";

// Refuses the index of a release no longer supported, against the value that brought it.
[[noreturn]] void refuse_obsolete_index(const val_t &value, obsolete_quql_version_t version) {
  rfail_target(&value, base_exc_t::QUERY_LOGIC, "%s",
               version == obsolete_quql_version_t::v1_13
                   ? "Attempted to import a Quillmoor 1.13 secondary index, which is no longer supported.  This "
                     "secondary index may be updated by importing into Quillmoor 2.0."
                   : "Attempted to import a secondary index from before Quillmoor 1.16, which is no longer "
                     "supported.  This secondary index may be updated by importing into Quillmoor 2.1.");
  unreachable();
}

}  // namespace

std::string index_definition_to_blob(const sindex_definition_t &definition) {
  const std::vector<char> bytes = serialize_index_description(description_of_definition(definition));
  // The iterator pair carries the length, so zero bytes within the serialized form are kept.
  return BLOB_PREFIX + std::string(bytes.begin(), bytes.end());
}

sindex_definition_t index_definition_from_blob(const std::string &blob, const val_t &value) {
  // A blob shorter than the prefix compares unequal and is refused here, so the iterator moved
  // past the prefix below stays within the blob.
  rcheck_target(&value, blob.compare(0, BLOB_PREFIX.size(), BLOB_PREFIX) == 0, base_exc_t::QUERY_LOGIC, "%s",
                "Cannot create an sindex except from a quql_index_function returned from `index_status` in the field "
                "`function`.");
  sindex_description_t description;
  try {
    read_outside_index_description(std::vector<char>(blob.begin() + BLOB_PREFIX.size(), blob.end()), &description,
                                   [&](obsolete_quql_version_t version) { refuse_obsolete_index(value, version); });
  } catch (const archive_exc_t &e) {
    // Only archive_exc_t becomes an error against the value; other exceptions pass through.
    rfail_target(&value, base_exc_t::QUERY_LOGIC,
                 "Binary blob passed to index create could not be interpreted as a quql_index_function (%s).",
                 e.what());
  }
  return definition_of_description(description);
}

}  // namespace ql
