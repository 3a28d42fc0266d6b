#pragma once
// `S2PolygonBuilder`: turns loose edges into closed loops and a polygon. Edges may cancel their reverses, vertices
// closer than a merge radius are merged, and vertices very near an edge are spliced into it; assembly then walks the
// stored edges, always taking the leftmost turn, and hands back the edges that closed no loop.

#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geo/kernel/s2.hpp"
#include "geo/kernel/s2cellid.hpp"

namespace geo {

class S2Loop;
class S2Polygon;

class S2PolygonBuilder {
 public:
  class Options {
   public:
    // Directed edges that cancel their reverses, no loop validation, no merging, splice fraction 0.866.
    Options() = default;
    // The same fields in the same order; the splice fraction must lie below sqrt(3) / 2.
    Options(bool undirected, bool xor_duplicates, bool validate_loops, double merge_radius, double splice_fraction);

    bool undirected() const { return undirected_; }
    bool xor_duplicates() const { return xor_duplicates_; }
    bool validate_loops() const { return validate_loops_; }
    double merge_radius() const { return merge_radius_; }
    double splice_fraction() const { return splice_fraction_; }
    void set_undirected(bool undirected) { undirected_ = undirected; }
    void set_xor_duplicates(bool xor_duplicates) { xor_duplicates_ = xor_duplicates; }
    void set_validate_loops(bool validate_loops) { validate_loops_ = validate_loops; }
    void set_merge_radius(double merge_radius) { merge_radius_ = merge_radius; }
    // A vertex nearer an edge than this fraction of the merge radius is spliced into it; fractions of sqrt(3) / 2
    // and above could splice a vertex that merging should have caught, so they are a fatal check.
    void set_splice_fraction(double fraction);

   private:
    bool undirected_ = false;
    bool xor_duplicates_ = true;
    bool validate_loops_ = false;
    double merge_radius_ = 0;
    double splice_fraction_ = 0.866;
  };

  using EdgePairList = std::vector<std::pair<S2Point, S2Point>>;
  using VertexMergeMap = std::unordered_map<S2Point, S2Point, S2PointHasher>;
  class VertexCellIndex;

  explicit S2PolygonBuilder(const Options &options) : options_(options) {}
  S2PolygonBuilder(const S2PolygonBuilder &) = delete;
  S2PolygonBuilder &operator=(const S2PolygonBuilder &) = delete;
  ~S2PolygonBuilder();

  const Options &options() const { return options_; }
  // False when nothing was added: a degenerate edge, or one that cancelled its stored reverse.
  bool InsertEdge(const S2Point &a, const S2Point &b);
  void AddLoopEdges(const S2Loop &loop);
  void InsertPolygon(const S2Polygon &polygon);
  bool ContainsEdge(const S2Point &a, const S2Point &b) const;
  // One stored copy; the edge must be stored.
  void RemoveEdge(const S2Point &a, const S2Point &b);
  // The n edges of the closed cycle of vertices.
  void RemoveLoopEdges(const std::vector<S2Point> &vertices, int n);
  static void ReportRejectedLoop(const std::vector<S2Point> &vertices, int n, EdgePairList *leftover);

  // Every stored edge ends in a returned loop or in leftover (a private list when null); true when none was left.
  bool BuildLoops(std::vector<S2Loop *> *loops, EdgePairList *leftover);
  // Builds the loops into the empty polygon; false when an edge was left over or, validating, the set was refused.
  bool AssemblePolygon(S2Polygon *polygon, EdgePairList *leftover);

  // The merge and splice passes that BuildLoops runs, in this order.
  void ClusterVertices(VertexCellIndex *index, VertexMergeMap *merge_map);
  void ApplyMerges(const VertexMergeMap &merge_map);
  void SpliceVerticesIntoEdges(VertexCellIndex *index);

  // Debugging output on standard output; the transform (nine doubles, row order) turns points into the text of
  // their latitude and longitude.
  void set_print_transform(const double matrix[9]);
  void PrintEdges() const;
  void PrintVertexEdges(const S2Point &a) const;
  void PrintPoint(const S2Point &p) const;

  // The points of the vertex index stand under cells of this level: the deepest whose cells are at least twice the
  // merge radius wide, at most 29.
  static int IndexLevelForRadius(double merge_radius);

 private:
  // One loop starting with the stored edge a->b, or null when every way on was a dead end.
  S2Loop *TraceLoop(const S2Point &a, const S2Point &b, bool retraced, EdgePairList *leftover);
  // The stored edges in map order; undirected, only the copy from the lesser end.
  void CollectEdges(bool only_moved, const VertexMergeMap &merge_map, EdgePairList *edges) const;

  Options options_;
  std::unique_ptr<double[]> print_transform_;
  std::unordered_map<S2Point, std::multiset<S2Point>, S2PointHasher> edge_map_;
  std::vector<S2Point> start_vertices_;
};

// The vertices under the cells around them, for finding what lies near a point or an edge.
class S2PolygonBuilder::VertexCellIndex {
 public:
  VertexCellIndex(double merge_radius, double splice_fraction);
  int level() const { return level_; }
  void Insert(const S2Point &p);
  // p must have been inserted.
  void Remove(const S2Point &p);
  // The indexed points strictly closer than the merge radius.
  void FindWithinRadius(const S2Point &center, std::vector<S2Point> *out);
  // The indexed point nearest the edge other than its ends, and whether it lies within the splice distance.
  bool FindVertexNearEdge(const S2Point &a, const S2Point &b, S2Point *nearest);

 private:
  void NeighbourIds(const S2Point &p, int level);

  std::multimap<uint64_t, S2Point> entries_;
  double merge_radius_;
  double splice_fraction_;
  int level_;
  std::vector<S2CellId> neighbor_ids_;
};

}  // namespace geo
