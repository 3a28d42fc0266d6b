#pragma once
// `S2EdgeIndex`: which edges of a fixed set may cross a query edge. Edges are filed under a few cells about as
// large as they are; a query collects the edges under its own cells, their ancestors and, selectively, their
// descendants. The index is built lazily, once enough queries on enough edges make it pay; until then every edge
// is a candidate. Subclasses supply the edges; queries go through `S2EdgeCandidateCursor`.

#include <map>
#include <vector>

#include "geo/kernel/s2.hpp"
#include "geo/kernel/s2cellid.hpp"

namespace geo {

class S2Cell;

class S2EdgeIndex {
 public:
  S2EdgeIndex() { Clear(); }
  S2EdgeIndex(const S2EdgeIndex &) = delete;
  S2EdgeIndex &operator=(const S2EdgeIndex &) = delete;
  virtual ~S2EdgeIndex() = default;

  virtual int EdgeCount() const = 0;
  virtual const S2Point &EdgeStart(int i) const = 0;
  virtual const S2Point &EdgeEnd(int i) const = 0;

  // Forgets the filing; whoever changes the edges calls it.
  void Clear();
  void Build();
  bool IsBuilt() const { return is_built_; }
  void CountQuery() { ++enumerated_queries_; }
  // n more queries are coming: builds the index when that pays off.
  void ExpectQueries(int n);
  // Appends the edges that may cross AB, ascending and without duplicates; the index must be built.
  void CandidateEdges(const S2Point &a, const S2Point &b, std::vector<int> *out) const;

  // The cells covering edge AB (thickened for filing); returns their level.
  static int EdgeCovering(const S2Point &a, const S2Point &b, bool thicken, std::vector<S2CellId> *out);
  // The smallest cell holding the leaves of all the points; PastEnd when they lie on different faces.
  static S2CellId SmallestCommonCell(const std::vector<S2Point> &points);
  static bool EdgeTouchesCellBoundary(const S2Point &a, const S2Point &b, const S2Cell &cell);
  // A crossing test that errs towards true.
  static bool EdgesCrossLoosely(const S2Point &a, const S2Point &b, const S2Point &c, const S2Point &d);

 private:
  // The edges filed under the cells and under cells below them (each cell's range), descending where crowded.
  void AppendEdgesBelow(const S2Point &a, const S2Point &b, std::vector<S2CellId> *cover, std::vector<int> *out) const;

  std::multimap<S2CellId, int> cell_to_edges_;
  int shallowest_level_;
  bool is_built_;
  int enumerated_queries_;
};

// The candidates of one query edge after another; hides whether the index is built.
class S2EdgeCandidateCursor {
 public:
  explicit S2EdgeCandidateCursor(S2EdgeIndex *index)
      : index_(index), scan_all_(true), current_(0), edge_count_(0), position_(0) {}
  void Start(const S2Point &a, const S2Point &b);
  bool AtEnd() const {
    return scan_all_ ? current_ >= edge_count_ : position_ >= static_cast<int>(candidate_list_.size());
  }
  void Advance();
  int EdgeNumber() const { return current_; }

 private:
  S2EdgeIndex *index_;
  bool scan_all_;
  int current_;
  int edge_count_;
  std::vector<int> candidate_list_;
  int position_;
};

}  // namespace geo
