#pragma once
// The stored definition of a secondary index (its function, the language versions it was made and checked with,
// whether it is a multi index and whether a geospatial one) and its byte form, kept opaque in the index's entry
// of the shard's secondary-index block:
//   serialization version (1 byte, written 8), original, latest compatible and latest checked language versions
//   (1 byte each), the function in the wire form of that serialization version, multi (1 byte), geo (1 byte,
//   absent in serialization version 2).

#include <stdint.h>

#include <functional>
#include <vector>

#include "base/archive/archive.hpp"
#include "datum/quql_version.hpp"
#include "query/sindex_definition.hpp"
#include "query/wire_func.hpp"

// The language versions of releases no longer supported, which an index may still carry on disk.
enum class obsolete_quql_version_t : int8_t { v1_13 = 0, pre_v1_16 = 1 };

struct sindex_description_t {
  sindex_description_t();
  sindex_description_t(ql::wire_func_t _mapping, sindex_multi_bool_t _multi, sindex_geo_bool_t _geo);

  ql::wire_func_t mapping;
  quql_version_t original_quql_version;
  quql_version_t latest_compatible_quql_version;
  quql_version_t latest_checked_quql_version;
  sindex_multi_bool_t multi;
  sindex_geo_bool_t geo;
};

// The description of a new index of the definition: its function's version as the original and the latest
// compatible one, the latest version as the one checked.
sindex_description_t description_of_definition(const sindex_definition_t &definition);
// The definition a description stands for: its function, original version and flags.
sindex_definition_t definition_of_description(const sindex_description_t &description);

// Told of an obsolete index; it does not return.
typedef std::function<void(obsolete_quql_version_t)> obsolete_sindex_handler_t;

void write_index_description(write_message_t *wm, const sindex_description_t &description);
std::vector<char> serialize_index_description(const sindex_description_t &description);

// Raises archive_exc_t for a description that can't be read; an obsolete one goes to the handler. Bytes left over
// are a broken store.
void read_index_description(const std::vector<char> &bytes, sindex_description_t *description_out,
                            const obsolete_sindex_handler_t &obsolete_handler);
// The same for a description a client hands in: bytes left over are refused like any other that can't be read,
// and one that ends before its original language version is of release 1.13.
void read_outside_index_description(const std::vector<char> &bytes, sindex_description_t *description_out,
                                    const obsolete_sindex_handler_t &obsolete_handler);
