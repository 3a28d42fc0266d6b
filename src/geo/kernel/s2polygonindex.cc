// The numbered edges of a polygon's loops and of closed rings.

#include "geo/kernel/s2polygonindex.hpp"

#include "geo/kernel/s2loop.hpp"
#include "geo/kernel/s2polygon.hpp"

namespace geo {

// Gives the edges of many loops one running number and translates a number back to a loop and a
// place in it. AppendLoop fills both tables, so a subclass must append loops in the order in which
// it later looks them up. Its EdgeFromTo then supplies the points that EdgeStart and EdgeEnd
// return.
const S2Point &S2LoopSequenceIndex::EdgeStart(int i) const {
  const S2Point *from;
  const S2Point *to;
  EdgeFromTo(i, &from, &to);
  return *from;
}

const S2Point &S2LoopSequenceIndex::EdgeEnd(int i) const {
  const S2Point *from;
  const S2Point *to;
  EdgeFromTo(i, &from, &to);
  return *to;
}

// Loops of 3 and 4 edges get first numbers 0 and 3, so edge 5 is place 2 of loop 1.
void S2LoopSequenceIndex::AppendLoop(int n) {
  loop_to_first_index_.push_back(num_edges_);
  index_to_loop_.insert(index_to_loop_.end(), static_cast<size_t>(n), num_loops_);
  num_edges_ += n;
  ++num_loops_;
}

void S2LoopSequenceIndex::LoopAndPosition(int i, int *loop, int *position) const {
  *loop = index_to_loop_[i];
  *position = i - loop_to_first_index_[*loop];
}

S2PolygonIndex::S2PolygonIndex(const S2Polygon *polygon, bool reverse) : polygon_(polygon), reverse_(reverse) {
  for (int k = 0; k < polygon->num_loops(); ++k) {
    AppendLoop(polygon->loop(k)->num_vertices());
  }
}

void S2PolygonIndex::EdgeFromTo(int i, const S2Point **from, const S2Point **to) const {
  int loop;
  int j;
  LoopAndPosition(i, &loop, &j);
  const S2Loop *l = polygon_->loop(loop);
  const int n = l->num_vertices();
  // The backward walk adds n rather than going below 0: with n = 4, edge 0 runs from vertex 3 to
  // vertex(6), which is 2 again, and edge 3 from 0 to 3. vertex() must therefore wrap indices up
  // to 2n - 2.
  if (l->is_hole() == reverse_) {
    *from = &l->vertex(j);
    *to = &l->vertex(j + 1);
  } else {
    *from = &l->vertex(n - 1 - j);
    *to = &l->vertex(2 * n - 2 - j);
  }
}

void S2LoopsAsVectorsIndex::AddRing(const std::vector<S2Point> *ring) {
  loops_.push_back(ring);
  AppendLoop(static_cast<int>(ring->size()));
}

void S2LoopsAsVectorsIndex::EdgeFromTo(int i, const S2Point **from, const S2Point **to) const {
  int loop;
  int j;
  LoopAndPosition(i, &loop, &j);
  const std::vector<S2Point> &ring = *loops_[loop];
  *from = &ring[j];
  *to = j + 1 == static_cast<int>(ring.size()) ? &ring[0] : &ring[j + 1];
}

}  // namespace geo
