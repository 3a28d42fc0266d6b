#pragma once
// The cells of geospatial index keys: coverings of geometry values, the 18-byte grid keys "GC" plus 16 lower-case
// hex digits of a cell id, and the cell spans of the raw B-tree keys that bound a subtree, by which traversals
// skip subtrees whose keys can't meet the query cells.

#include <stdint.h>

#include <string>
#include <vector>

#include "datum/datum.hpp"
#include "geo/geo_shape.hpp"
#include "geo/kernel/s2cellid.hpp"

// The goals of the two coverings in use: an index entry's, and a query region's.
constexpr int GEO_INDEX_GOAL_GRID_CELLS = 8;
constexpr int GEO_QUERY_GOAL_GRID_CELLS = 16;

// The value converted once for several coverings; a value that is not a geometry is refused before the conversion.
geo_shape_t geometry_shape_of(const ql::datum_t &g);
// A point gives its leaf cell; other kinds the coverer's cells, at most about `goal` of them.
std::vector<geo::S2CellId> cover_geometry_cells(const ql::datum_t &g, int goal);
std::vector<geo::S2CellId> cover_geometry_cells(const geo_shape_t &g, int goal);
std::vector<std::string> geometry_index_keys(const ql::datum_t &g, int goal);
// The cells of the exterior covering, or their children, that lie wholly inside g; none for points and lines.
std::vector<geo::S2CellId> cover_geometry_interior(const ql::datum_t &g, const std::vector<geo::S2CellId> &exterior);
std::vector<geo::S2CellId> cover_geometry_interior(const geo_shape_t &g, const std::vector<geo::S2CellId> &exterior);

std::string cell_id_to_grid_key(geo::S2CellId id);
// The secondary value must start with "GC" (its first byte possibly with the high bit set).
geo::S2CellId grid_key_to_cell_id(const std::string &secondary);

// The cell of a raw subtree bound (size byte, then the bytes; null for an open end), in key format version 1.
geo::S2CellId bound_key_to_cell_id(const uint8_t *key, int key_version);
// Whether some cell of the covering meets the cells of the keys between the two bounds.
bool key_range_meets_covering(const uint8_t *left, const uint8_t *right, int key_version,
                              const std::vector<geo::S2CellId> &covering);
// Whether some cell of the covering meets (respectively contains) the cell.
bool covering_meets_cell(const std::vector<geo::S2CellId> &covering, geo::S2CellId cell);
bool covering_contains_cell(const std::vector<geo::S2CellId> &covering, geo::S2CellId cell);
