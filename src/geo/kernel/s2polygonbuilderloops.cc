// The polygon builder's assembly: merging and splicing as the settings ask, then tracing loops along the leftmost
// turns, and handing them to a polygon.

#include <unordered_map>

#include "geo/kernel/s2loop.hpp"
#include "geo/kernel/s2polygon.hpp"
#include "geo/kernel/s2polygonbuilder.hpp"

namespace geo {

// Turns the builder's stored edges into loops by removal: an edge leaves edge_map_ once it is part
// of a returned loop or has been given up as a leftover. BuildLoops merges and splices vertices
// first, then traces from each start vertex until none has edges left. TraceLoop hands back one
// allocated loop, or null after removing at least one edge, which is what makes the repetition
// end. AssemblePolygon orients and checks the collected loops, and deletes them if the set is
// rejected.
bool S2PolygonBuilder::BuildLoops(std::vector<S2Loop *> *loops, EdgePairList *leftover) {
  if (options_.merge_radius() > 0) {
    VertexCellIndex index(options_.merge_radius(), options_.splice_fraction());
    VertexMergeMap merge_map;
    ClusterVertices(&index, &merge_map);
    ApplyMerges(merge_map);
    if (options_.splice_fraction() > 0) {
      SpliceVerticesIntoEdges(&index);
    }
  }
  EdgePairList own_leftover;
  if (leftover == nullptr) {
    leftover = &own_leftover;
  }
  leftover->clear();
  // i stays put while its vertex still has edges, since one vertex can start several loops.
  for (size_t i = 0; i < start_vertices_.size();) {
    const auto found = edge_map_.find(start_vertices_[i]);
    if (found == edge_map_.end()) {
      ++i;
      continue;
    }
    // Copies: tracing edits the store that holds them.
    const S2Point a = found->first;
    const S2Point b = *found->second.begin();
    S2Loop *loop = TraceLoop(a, b, false, leftover);
    if (loop != nullptr) {
      loops->push_back(loop);
      std::vector<S2Point> vertices;
      vertices.reserve(static_cast<size_t>(loop->num_vertices()));
      for (int k = 0; k < loop->num_vertices(); ++k) {
        vertices.push_back(loop->vertex(k));
      }
      RemoveLoopEdges(vertices, loop->num_vertices());
    }
  }
  return leftover->empty();
}

S2Loop *S2PolygonBuilder::TraceLoop(const S2Point &a, const S2Point &b, bool retraced, EdgePairList *leftover) {
  std::vector<S2Point> path{a, b};
  // The first vertex a is left out, so a loop closes only after the turn at a has been chosen too:
  // for a triangle the path grows to a, b, c, a, and reaching b at position 1 leaves b, c, a.
  std::unordered_map<S2Point, int, S2PointHasher> index{{b, 1}};
  while (path.size() >= 2) {
    const S2Point p = path[path.size() - 2];
    const S2Point q = path.back();
    const S2Point *next = nullptr;
    const auto found = edge_map_.find(q);
    if (found != edge_map_.end()) {
      for (const S2Point &c : found->second) {
        if (c == p) {
          continue;
        }
        // Takes the candidate furthest counterclockwise from p around q, which is the sharpest
        // left turn.
        if (next == nullptr || IsOrderedAround(p, *next, c, q)) {
          next = &c;
        }
      }
    }
    // A dead end: the edge is given up and the walk steps back, to choose again at p without it.
    if (next == nullptr) {
      leftover->emplace_back(p, q);
      RemoveEdge(p, q);
      index.erase(q);
      path.pop_back();
      continue;
    }
    const S2Point n = *next;
    const auto seen = index.find(n);
    if (seen == index.end()) {
      index.emplace(n, static_cast<int>(path.size()));
      path.push_back(n);
      continue;
    }
    // Drops the lead-in before the repeated vertex; its edges stay in the store for a later trace.
    path.erase(path.begin(), path.begin() + seen->second);
    S2Loop *loop = new S2Loop(path);
    if (options_.validate_loops() && !loop->CheckValid()) {
      ReportRejectedLoop(path, static_cast<int>(path.size()), leftover);
      RemoveLoopEdges(path, static_cast<int>(path.size()));
      delete loop;
      return nullptr;
    }
    // The other side of an undirected loop is traced once from its first edge reversed; a loop of exactly half the
    // sphere could otherwise flip sides without end.
    if (options_.undirected() && !retraced && !loop->CoversAtMostHalf()) {
      delete loop;
      const S2Point from = path[1];
      const S2Point to = path[0];
      return TraceLoop(from, to, true, leftover);
    }
    return loop;
  }
  return nullptr;
}

bool S2PolygonBuilder::AssemblePolygon(S2Polygon *polygon, EdgePairList *leftover) {
  std::vector<S2Loop *> loops;
  const bool success = BuildLoops(&loops, leftover);
  // Undirected loops already had their side chosen in TraceLoop.
  if (!options_.undirected()) {
    for (S2Loop *loop : loops) {
      loop->MakeAtMostHalf();
    }
  }
  if (options_.validate_loops() && !S2Polygon::CheckLoopSet(loops)) {
    for (S2Loop *loop : loops) {
      if (leftover != nullptr) {
        std::vector<S2Point> vertices;
        for (int k = 0; k < loop->num_vertices(); ++k) {
          vertices.push_back(loop->vertex(k));
        }
        ReportRejectedLoop(vertices, loop->num_vertices(), leftover);
      }
      delete loop;
    }
    return false;
  }
  polygon->InitFromLoops(&loops);
  // Still false if edges were left over, although the polygon was given the loops that did close.
  return success;
}

}  // namespace geo
