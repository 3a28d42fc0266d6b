// Polygons: construction, the nesting of loops into shells and holes, validity of a loop set, navigation, area and
// centroid, and the byte record.

#include "geo/kernel/s2polygon.hpp"

#include <map>
#include <unordered_map>
#include <utility>

#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2loop.hpp"
#include "geo/kernel/util/coding/coder.hpp"

namespace geo {

namespace {

// Each loop's direct children in insertion order; the null loop stands for the top level.
using LoopTree = std::map<S2Loop *, std::vector<S2Loop *>>;

// Walks down to the deepest loop that contains the new one and adds it there as the last child.
// Loops may come in any order: if A is inserted first and then B, which encloses A, the top level
// goes from [A] to [B] and A becomes B's child.
void InsertIntoLoopTree(S2Loop *new_loop, S2Loop *parent, LoopTree *tree) {
  // This pointer stays good when the new loop's own entry is added below, because a std::map never
  // moves its elements.
  std::vector<S2Loop *> *children = &(*tree)[parent];
  for (S2Loop *child : *children) {
    if (child->ContainsInnerLoop(*new_loop)) {
      InsertIntoLoopTree(new_loop, child, tree);
      return;
    }
  }
  // The new loop takes the earlier siblings it encloses as its own children, keeping their order.
  std::vector<S2Loop *> &mine = (*tree)[new_loop];
  // The index stays put after an erase, since the next sibling has moved into that place.
  for (size_t i = 0; i < children->size();) {
    if (new_loop->ContainsInnerLoop(*(*children)[i])) {
      mine.push_back((*children)[i]);
      children->erase(children->begin() + static_cast<ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  children->push_back(new_loop);
}

// Writes each loop before its descendants, one depth deeper per level. ParentIndex and
// LastDescendantIndex depend on this order, and the hole tests depend on the depths set here.
void FlattenLoopTree(S2Loop *loop, int depth, LoopTree *tree, std::vector<S2Loop *> *loops) {
  loop->set_nesting_depth(depth);
  loops->push_back(loop);
  for (S2Loop *child : (*tree)[loop]) {
    FlattenLoopTree(child, depth + 1, tree, loops);
  }
}

// The factor 31 makes the hash depend on direction, so an edge and its reverse, which CheckLoopSet
// both stores, do not collide as a matter of course.
struct DirectedEdgeHasher {
  size_t operator()(const std::pair<S2Point, S2Point> &e) const {
    return PointHash(e.first) * size_t{31} + PointHash(e.second);
  }
};

}  // namespace

S2Polygon::S2Polygon() : owns_loops_(true), has_holes_(false), num_vertices_(0) {}

// The loop must outlive the polygon. Its nesting depth is left as it was, and the polygon counts
// as having no holes.
S2Polygon::S2Polygon(S2Loop *loop)
    : loops_{loop},
      bound_(loop->CoveringRect()),
      owns_loops_(false),
      has_holes_(false),
      num_vertices_(loop->num_vertices()) {}

S2Polygon::S2Polygon(const S2Cell &cell) : S2Polygon() {
  S2Loop *loop = new S2Loop(cell);
  loops_.push_back(loop);
  bound_ = loop->CoveringRect();
  num_vertices_ = 4;
}

S2Polygon::S2Polygon(std::vector<S2Loop *> *loops) : S2Polygon() { InitFromLoops(loops); }

S2Polygon::~S2Polygon() {
  if (owns_loops_) {
    DeleteLoops();
  }
}

void S2Polygon::DeleteLoops() {
  for (S2Loop *loop : loops_) {
    delete loop;
  }
  loops_.clear();
}

void S2Polygon::InitFromLoops(std::vector<S2Loop *> *loops) {
  // The swap empties the caller's vector only because this polygon has no loops yet.
  loops_.swap(*loops);
  num_vertices_ = 0;
  for (const S2Loop *loop : loops_) {
    num_vertices_ += loop->num_vertices();
  }
  LoopTree tree;
  for (S2Loop *loop : loops_) {
    InsertIntoLoopTree(loop, nullptr, &tree);
  }
  loops_.clear();
  const std::vector<S2Loop *> top = tree[nullptr];
  for (S2Loop *loop : top) {
    FlattenLoopTree(loop, 0, &tree, &loops_);
  }
  has_holes_ = false;
  bound_ = S2LatLngRect::EmptyLatLngRect();
  // Must follow the flattening, which sets the depths. Holes add nothing to the bound because they
  // lie inside a shell already counted.
  for (const S2Loop *loop : loops_) {
    if (loop->is_hole()) {
      has_holes_ = true;
    } else {
      bound_ = bound_.UnionWith(loop->CoveringRect());
    }
  }
}

// Appends without clearing, hence the need for a fresh polygon. The loops are clones, so the copy
// owns them even when the other polygon only borrowed its own.
void S2Polygon::CopyFrom(const S2Polygon &other) {
  for (const S2Loop *loop : other.loops_) {
    loops_.push_back(loop->NewCopy());
  }
  bound_ = other.bound_;
  has_holes_ = other.has_holes_;
  num_vertices_ = other.num_vertices_;
  owns_loops_ = true;
}

void S2Polygon::ReleaseLoops(std::vector<S2Loop *> *loops) {
  if (loops != nullptr) {
    // The loops go after whatever the vector already holds.
    loops->insert(loops->end(), loops_.begin(), loops_.end());
  }
  loops_.clear();
  bound_ = S2LatLngRect::EmptyLatLngRect();
  has_holes_ = false;
  num_vertices_ = 0;
}

bool S2Polygon::CheckLoopSet(const std::vector<S2Loop *> &loops) {
  // A single loop has no other loop to share an edge with, so the table is skipped.
  if (loops.size() > 1) {
    std::unordered_map<std::pair<S2Point, S2Point>, std::pair<int, int>, DirectedEdgeHasher> edges;
    for (size_t i = 0; i < loops.size(); ++i) {
      const S2Loop *loop = loops[i];
      for (int j = 0; j < loop->num_vertices(); ++j) {
        const S2Point &a = loop->vertex(j);
        const S2Point &b = loop->vertex(j + 1);
        const std::pair<int, int> where(static_cast<int>(i), j);
        // Each edge is entered in both directions, so a second use fails either way round. If one
        // loop has a->b and another b->a, the first enters both pairs and the second is refused at
        // its first emplace.
        if (!edges.emplace(std::make_pair(a, b), where).second || !edges.emplace(std::make_pair(b, a), where).second) {
          return false;
        }
      }
    }
  }
  for (size_t i = 0; i < loops.size(); ++i) {
    if (!loops[i]->CoversAtMostHalf()) {
      return false;
    }
    // Each pair is compared once, so the cost grows with the square of the number of loops.
    for (size_t j = i + 1; j < loops.size(); ++j) {
      if (loops[i]->ClassifyLoopRelation(*loops[j]) < 0) {
        return false;
      }
    }
  }
  return true;
}

bool S2Polygon::CheckLoopSet(bool skip_loop_checks) const {
  if (!skip_loop_checks) {
    for (const S2Loop *loop : loops_) {
      if (!loop->CheckValid()) {
        return false;
      }
    }
  }
  return CheckLoopSet(loops_);
}

// Going back, the first loop of smaller depth is the parent, thanks to the depth-first order. With
// depths 0, 1, 2, 1, loop 3 passes loops 2 and 1 and stops at 0.
int S2Polygon::ParentIndex(int k) const {
  const int depth = loops_[k]->nesting_depth();
  if (depth == 0) {
    return -1;
  }
  while (--k >= 0 && loops_[k]->nesting_depth() >= depth) {
  }
  return k;
}

// Descendants follow their loop directly, so the walk ends before the first loop that is no
// deeper. With depths 0, 1, 2, 1, loop 1 gives 2 and loop 0 gives 3. A negative k on a polygon
// without loops gives -1.
int S2Polygon::LastDescendantIndex(int k) const {
  if (k < 0) {
    return num_loops() - 1;
  }
  const int depth = loops_[k]->nesting_depth();
  while (k + 1 < num_loops() && loops_[k + 1]->nesting_depth() > depth) {
    ++k;
  }
  return k;
}

double S2Polygon::Area() const {
  double area = 0;
  for (const S2Loop *loop : loops_) {
    // Signs alternate with depth: a shell at depth 2, inside a hole, is added back.
    area += (loop->is_hole() ? -1 : 1) * loop->EnclosedArea();
  }
  return area;
}

S2Point S2Polygon::Centroid() const {
  S2Point centroid;
  for (const S2Loop *loop : loops_) {
    centroid += (loop->is_hole() ? -1.0 : 1.0) * loop->AreaCentroid();
  }
  return centroid;
}

S2Polygon *S2Polygon::NewCopy() const {
  S2Polygon *copy = new S2Polygon();
  copy->CopyFrom(*this);
  return copy;
}

S2Cap S2Polygon::CoveringCap() const { return bound_.CoveringCap(); }

void S2Polygon::EncodeTo(Encoder *encoder) const {
  // The head written here is 1 + 1 + 1 + 4 = 7 bytes. Decode reads the fields in this same order,
  // so the two must change together.
  encoder->Ensure(10);
  encoder->put8(1);
  encoder->put8(owns_loops_ ? 1 : 0);
  encoder->put8(has_holes_ ? 1 : 0);
  encoder->put32(static_cast<uint32_t>(loops_.size()));
  for (const S2Loop *loop : loops_) {
    loop->EncodeTo(encoder);
  }
  bound_.EncodeTo(encoder);
}

bool S2Polygon::DecodeFrom(Decoder *decoder) { return Decode(decoder, false); }

bool S2Polygon::DecodeFromInScope(Decoder *decoder) { return Decode(decoder, true); }

bool S2Polygon::Decode(Decoder *decoder, bool within_scope) {
  // A refusal here leaves the polygon untouched; a later one comes after the old loops have been
  // dropped.
  if (decoder->avail() < 1 + 1 + 1 + 4 || decoder->get8() > 1) {
    return false;
  }
  // Borrowed loops are not deleted, only forgotten by the clear below.
  if (owns_loops_) {
    DeleteLoops();
  }
  // The stored ownership flag is read but not obeyed: the loops below are allocated here, so the polygon deletes
  // them, whatever the writer's polygon did with its own.
  decoder->get8();
  owns_loops_ = true;
  has_holes_ = decoder->get8() != 0;
  const uint32_t count = decoder->get32();
  loops_.clear();
  num_vertices_ = 0;
  // Each loop's record takes at least its fixed part, so a count the bytes cannot hold is refused before anything
  // is reserved.
  if (count > static_cast<uint64_t>(decoder->avail()) / S2Loop::kEncodedFixedSize) {
    return false;
  }
  loops_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    S2Loop *loop = new S2Loop();
    // The loop is stored before it is decoded, so that one whose record fails still belongs to the
    // polygon and is deleted with it.
    loops_.push_back(loop);
    if (!(within_scope ? loop->DecodeFromInScope(decoder) : loop->DecodeFrom(decoder))) {
      return false;
    }
    num_vertices_ += loop->num_vertices();
  }
  // The last test refuses a record whose reading ran past the end of the bytes.
  return bound_.DecodeFrom(decoder) && decoder->avail() >= 0;
}

}  // namespace geo
