#pragma once
// Reading records that hold index functions, which are compiled as they are read.

#include "base/archive/archive.hpp"
#include "datum/error.hpp"

// An index function that does not compile is a value the record cannot hold, refused like any other, so that a bad
// record from a peer or a file never escapes its reader as a query error.
template <cluster_version_t W, class T>
archive_result_t deserialize_with_index_functions(read_stream_t *s, T *x) {
  try {
    return deserialize<W>(s, x);
  } catch (const ql::base_exc_t &) {
    return archive_result_t::RANGE_ERROR;
  }
}
