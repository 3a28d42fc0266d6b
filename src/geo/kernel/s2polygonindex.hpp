#pragma once
// The edges of several loops as one numbered sequence, for the edge index: `S2LoopSequenceIndex` numbers them and
// maps a number back to its loop; `S2PolygonIndex` walks a polygon's loops (shells forwards and holes backwards, or
// the opposite when reversed); `S2LoopsAsVectorsIndex` walks closed rings of points that the caller keeps.

#include <vector>

#include "geo/kernel/s2edgeindex.hpp"

namespace geo {

class S2Polygon;

class S2LoopSequenceIndex : public S2EdgeIndex {
 public:
  int EdgeCount() const override { return num_edges_; }
  const S2Point &EdgeStart(int i) const override;
  const S2Point &EdgeEnd(int i) const override;
  // Both ends of edge i, pointing into the stored vertices.
  virtual void EdgeFromTo(int i, const S2Point **from, const S2Point **to) const = 0;

 protected:
  S2LoopSequenceIndex() : num_edges_(0), num_loops_(0) {}
  // The next loop, of n edges.
  void AppendLoop(int n);
  // The loop of edge i and the edge's place within it.
  void LoopAndPosition(int i, int *loop, int *position) const;

 private:
  std::vector<int> index_to_loop_;
  std::vector<int> loop_to_first_index_;
  int num_edges_;
  int num_loops_;
};

// Borrows the polygon, which must outlive the index unchanged.
class S2PolygonIndex : public S2LoopSequenceIndex {
 public:
  S2PolygonIndex(const S2Polygon *polygon, bool reverse);
  void EdgeFromTo(int i, const S2Point **from, const S2Point **to) const override;

 private:
  const S2Polygon *polygon_;
  bool reverse_;
};

// Borrows the rings, which must be non-empty and outlive the index.
class S2LoopsAsVectorsIndex : public S2LoopSequenceIndex {
 public:
  S2LoopsAsVectorsIndex() = default;
  void AddRing(const std::vector<S2Point> *ring);
  void EdgeFromTo(int i, const S2Point **from, const S2Point **to) const override;

 private:
  std::vector<const std::vector<S2Point> *> loops_;
};

}  // namespace geo
