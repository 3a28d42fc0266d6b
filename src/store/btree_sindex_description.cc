// The stop on secondary indexes of releases no longer supported.

#include "store/btree_sindex_description.hpp"

#include "base/errors.hpp"

// Ends the process when an index description comes from an obsolete release, after a message that
// fits the release found. read_index_description_or_stop passes this function to the description
// reader as its handler for that case.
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
  // Both known versions break out of the switch to reach this exit, so the function never returns
  // to the reader.
  exit_after_user_error();
}

void read_index_description_or_stop(const std::vector<char> &bytes, sindex_description_t *description_out) {
  read_index_description(bytes, description_out, stop_on_obsolete_sindex);
}
