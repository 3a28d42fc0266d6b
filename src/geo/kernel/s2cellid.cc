// Cell ids: the Hilbert-curve mapping four levels a table lookup, stepping, tokens and neighbours.

#include "geo/kernel/s2cellid.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "geo/kernel/strings/stringprintf.hpp"
#include "geo/kernel/strings/strutil.hpp"

namespace geo {
namespace {

using namespace hilbert;

constexpr int kLookupBits = 4;
// One past the last id position of the last face, the point where stepping along the curve ends or
// wraps.
constexpr uint64_t kWrapOffset = uint64_t{S2CellId::kNumFaces} << S2CellId::kPosBits;

// Four levels at a time: (i4 << 6 | j4 << 2 | orientation) -> (8 position bits << 2 | orientation after them), and
// (8 position bits << 2 | orientation) -> ((i4 << 4 | j4) << 2 | orientation after them).
struct curve_tables_t {
  // The index holds 8 bits of position or (i, j) and 2 of orientation, 1024 entries in all.
  uint16_t position[1 << (2 * kLookupBits + 2)];
  uint16_t coordinates[1 << (2 * kLookupBits + 2)];
};

// Descends the curve one level per call. start is the orientation on entry and stays fixed as part
// of the table index, while orientation changes at each level and ends up in the entry.
constexpr void FillTables(curve_tables_t &t, int level, int i, int j, int start, int pos, int orientation) {
  if (level == kLookupBits) {
    const int ij = (i << kLookupBits) + j;
    // Both tables are filled from the same visit, which makes them inverses of each other for a
    // given start.
    t.position[(ij << 2) + start] = static_cast<uint16_t>((pos << 2) + orientation);
    t.coordinates[(pos << 2) + start] = static_cast<uint16_t>((ij << 2) + orientation);
    return;
  }
  for (int k = 0; k < 4; ++k) {
    const int code = kPosToIJ[orientation][k];
    FillTables(t, level + 1, (i << 1) + (code >> 1), (j << 1) + (code & 1), start, (pos << 2) + k,
               orientation ^ kPosToOrientation[k]);
  }
}

constexpr curve_tables_t MakeTables() {
  curve_tables_t t{};
  for (int start = 0; start < 4; ++start) {
    // Each start orientation fills its own 256 entries, so the four passes leave none unset.
    FillTables(t, 0, 0, 0, start, 0, start);
  }
  return t;
}

// Built by the compiler: no initialisation order to depend on.
constexpr curve_tables_t kTables = MakeTables();

}  // namespace

int S2CellId::LevelOf() const {
  if (IsLeafCell()) {
    return kMaxLevel;
  }
  // The lowest set bit marks the level and moves up two places per level: 4 trailing zeros mean
  // two levels above a leaf. The builtin is undefined for 0, so the id must not be 0.
  return kMaxLevel - (__builtin_ctzll(id_) >> 1);
}

S2CellId S2CellId::FromFaceAndPosition(int face, uint64_t pos, int level) {
  // Setting the lowest bit makes a leaf id, from which ParentAt derives the cell at the wanted
  // level.
  return S2CellId((static_cast<uint64_t>(face) << kPosBits) + (pos | 1)).ParentAt(level);
}

S2CellId S2CellId::FromFaceLeaf(int face, int i, int j) {
  // n is built without the leaf's marker bit, hence one place less for the face; the final n * 2 +
  // 1 adds it.
  uint64_t n = static_cast<uint64_t>(face) << (kPosBits - 1);
  int bits = face & kSwapMask;
  constexpr int kMask = (1 << kLookupBits) - 1;
  // Goes from the highest four bits to the lowest, because each lookup needs the orientation left
  // by the one before it.
  for (int k = 7; k >= 0; --k) {
    // The two orientation bits are already at the bottom; i goes in above j to form the index of
    // the position table.
    bits += ((i >> (k * kLookupBits)) & kMask) << (kLookupBits + 2);
    bits += ((j >> (k * kLookupBits)) & kMask) << 2;
    bits = kTables.position[bits];
    n |= static_cast<uint64_t>(bits >> 2) << (k * 2 * kLookupBits);
    bits &= kSwapMask | kInvertMask;
  }
  return S2CellId(n * 2 + 1);
}

S2CellId S2CellId::FromFaceLeafBeyondEdge(int face, int i, int j) {
  // One leaf beyond the edge is enough to land on the adjacent face, and a larger step is cut to
  // that.
  i = std::clamp(i, -1, kLeafsPerFaceAxis);
  j = std::clamp(j, -1, kLeafsPerFaceAxis);
  // The leaf centre by the linear scale; only which leaf it lands in matters.
  constexpr double kScale = 1.0 / kLeafsPerFaceAxis;
  // Widened to 64 bits because doubling an index of kLeafsPerFaceAxis would overflow an int.
  double u = kScale * (2 * static_cast<int64_t>(i) + 1 - kLeafsPerFaceAxis);
  double v = kScale * (2 * static_cast<int64_t>(j) + 1 - kLeafsPerFaceAxis);
  const S2Point p = FaceUVToPoint(face, u, v);
  // The point lies outside this face's square, so picking its face anew and projecting again gives
  // the leaf across the edge.
  face = PointFaceOf(p);
  FaceUVOfPoint(face, p, &u, &v);
  // The inverse of the linear scale above; UToS, as in FromUnitPoint, would not undo it.
  return FromFaceLeaf(face, LeafIndexOfS(0.5 * (u + 1)), LeafIndexOfS(0.5 * (v + 1)));
}

S2CellId S2CellId::FromUnitPoint(const S2Point &p) {
  const int face = PointFaceOf(p);
  double u, v;
  FaceUVOfPoint(face, p, &u, &v);
  return FromFaceLeaf(face, LeafIndexOfS(UToS(u)), LeafIndexOfS(UToS(v)));
}

S2CellId S2CellId::FromTokenText(const std::string &text) {
  if (text.size() > 16) {
    // More than 16 hex digits can't fit in 64 bits, and the padding below would get a negative
    // length.
    return NoCell();
  }
  // Unsigned: ids of faces 4 and 5 are above 2^63.
  return S2CellId(ParseUint64OrDefault(text + std::string(16 - text.size(), '0'), 0, 16));
}

std::string S2CellId::TokenText() const {
  if (id_ == 0) {
    // Stripping zeros would leave nothing of id 0, so it gets a text of its own.
    return "X";
  }
  char digits[17];
  std::string text(FastHex64ToBuffer(id_, digits));
  // Trailing zeros carry no information, as FromTokenText pads them back: 0x1000000000000000
  // becomes "1".
  text.resize(text.find_last_not_of('0') + 1);
  return text;
}

std::string S2CellId::DebugText() const {
  // Checked first because LevelOf needs a nonzero id.
  if (!is_valid()) {
    return StringPrintf("Invalid: %016llx", static_cast<unsigned long long>(id_));
  }
  std::string text = FormatInt32(face(), "%d/");
  for (int level = 1; level <= LevelOf(); ++level) {
    text += static_cast<char>('0' + ChildPositionAt(level));
  }
  return text;
}

std::ostream &operator<<(std::ostream &out, S2CellId id) { return out << id.DebugText(); }

S2CellId S2CellId::StepAlongCurve(int64_t n) const {
  if (n == 0) {
    return *this;
  }
  // Neighbouring ids of one level differ by twice their lowest bit: 2 for leaves, 8 one level up.
  const int shift = 2 * (kMaxLevel - LevelOf()) + 1;
  if (n < 0) {
    // The shifted id counts the cells before this one at its level, so a step back stops at the
    // first cell.
    const int64_t min_steps = -static_cast<int64_t>(id_ >> shift);
    n = std::max(n, min_steps);
  } else {
    // Adding the lowest bit allows one step more than the last cell, so a forward step can reach
    // the end position just after it, but no further.
    const uint64_t max_steps = (kWrapOffset + LowestBit() - id_) >> shift;
    if (static_cast<uint64_t>(n) > max_steps) {
      n = static_cast<int64_t>(max_steps);
    }
  }
  // Unsigned arithmetic wraps modulo 2^64, so a negative n subtracts correctly.
  return S2CellId(id_ + (static_cast<uint64_t>(n) << shift));
}

S2CellId S2CellId::StepAlongCurveWrapping(int64_t n) const {
  if (n == 0) {
    return *this;
  }
  const int shift = 2 * (kMaxLevel - LevelOf()) + 1;
  // The number of cells at this level over all faces, 6 at level 0.
  const int64_t wrap = static_cast<int64_t>(kWrapOffset >> shift);
  if (n < 0) {
    const int64_t min_steps = -static_cast<int64_t>(id_ >> shift);
    if (n < min_steps) {
      // The remainder can still fall short of the first cell, and one more turn fixes that. From
      // face 1 at level 0 with n = -8: -8 % 6 = -2 is below -1, so n becomes 4 and the result is
      // face 5.
      n %= wrap;
      if (n < min_steps) {
        n += wrap;
      }
    }
  } else {
    // No lowest bit is added here, unlike in StepAlongCurve: from the last cell a step of 1 must
    // wrap and not stop at the end position.
    const int64_t max_steps = static_cast<int64_t>((kWrapOffset - id_) >> shift);
    if (n > max_steps) {
      n %= wrap;
      if (n > max_steps) {
        n -= wrap;
      }
    }
  }
  return S2CellId(id_ + (static_cast<uint64_t>(n) << shift));
}

int S2CellId::FaceLeafAndOrientation(int *pi, int *pj, int *orientation) const {
  int i = 0;
  int j = 0;
  const int face = this->face();
  int bits = face & kSwapMask;
  for (int k = 7; k >= 0; --k) {
    // The top chunk holds only the levels left over from the seven full ones; a wider mask would
    // read face bits as position.
    const int nbits = (k == 7) ? (kMaxLevel - 7 * kLookupBits) : kLookupBits;
    // The extra 1 in the shift skips the leaf's marker bit. In a larger cell the marker and the
    // zeros under it are read as position too, which gives a leaf near the cell's centre.
    bits += (static_cast<int>(id_ >> (k * 2 * kLookupBits + 1)) & ((1 << (2 * nbits)) - 1)) << 2;
    bits = kTables.coordinates[bits];
    i += (bits >> (kLookupBits + 2)) << (k * kLookupBits);
    j += ((bits >> 2) & ((1 << kLookupBits) - 1)) << (k * kLookupBits);
    bits &= kSwapMask | kInvertMask;
  }
  *pi = i;
  *pj = j;
  if (orientation != nullptr) {
    // The bits below the level were read as one position 2 and then zeros; a lowest bit at a multiple of 4
    // leaves an odd number of swaps to undo.
    if ((LowestBit() & uint64_t{0x1111111111111110}) != 0) {
      bits ^= kSwapMask;
    }
    *orientation = bits;
  }
  return face;
}

void S2CellId::StOfCenter(double *s, double *t) const {
  // Works in half leaves: leaf i has its centre at 2i + 1, while a larger cell's centre falls on a
  // leaf boundary, 2i or 2i + 2.
  int i, j;
  FaceLeafAndOrientation(&i, &j, nullptr);
  // The centre lies between the leaf found and its neighbour towards the cell's middle.
  const int delta = IsLeafCell() ? 1 : (((static_cast<uint64_t>(i) ^ (id_ >> 2)) & 1) != 0 ? 2 : 0);
  *s = std::ldexp(2.0 * i + delta, -31);
  *t = std::ldexp(2.0 * j + delta, -31);
}

void S2CellId::UvOfCenter(double *u, double *v) const {
  double s, t;
  StOfCenter(&s, &t);
  *u = SToU(s);
  *v = SToU(t);
}

S2Point S2CellId::CenterPointUnnormalised() const {
  double u, v;
  UvOfCenter(&u, &v);
  return FaceUVToPoint(face(), u, v);
}

void S2CellId::NeighboursAcrossEdges(S2CellId out[4]) const {
  int i, j;
  const int level = LevelOf();
  const int size = 1 << (kMaxLevel - level);
  const int face = FaceLeafAndOrientation(&i, &j, nullptr);
  // Moving a leaf of this cell by the cell's size lands in the neighbour, whose ancestor at this
  // level is the answer. The last argument tells whether the step stays on the face. The order
  // matches the edges of S2Cell.
  out[0] = FromFaceLeafEither(face, i, j - size, j - size >= 0).ParentAt(level);
  out[1] = FromFaceLeafEither(face, i + size, j, i + size < kLeafsPerFaceAxis).ParentAt(level);
  out[2] = FromFaceLeafEither(face, i, j + size, j + size < kLeafsPerFaceAxis).ParentAt(level);
  out[3] = FromFaceLeafEither(face, i - size, j, i - size >= 0).ParentAt(level);
}

void S2CellId::NeighboursAroundVertex(int level, std::vector<S2CellId> *out) const {
  int i, j;
  const int face = FaceLeafAndOrientation(&i, &j, nullptr);
  // Half the side of a cell at the given level, in leaves; the level must be below kMaxLevel or
  // the shift is negative.
  const int half = 1 << (kMaxLevel - 1 - level);
  const int size = half << 1;
  bool i_same, j_same;
  int di, dj;
  // This bit tells which half of its ancestor the leaf lies in, and so which side has the nearest
  // vertex. With half 2 and i = 6, in the upper half of 4 to 7, the neighbour is at i + 4.
  if ((i & half) != 0) {
    di = size;
    i_same = i + size < kLeafsPerFaceAxis;
  } else {
    di = -size;
    i_same = i - size >= 0;
  }
  if ((j & half) != 0) {
    dj = size;
    j_same = j + size < kLeafsPerFaceAxis;
  } else {
    dj = -size;
    j_same = j - size >= 0;
  }
  out->push_back(ParentAt(level));
  out->push_back(FromFaceLeafEither(face, i + di, j, i_same).ParentAt(level));
  out->push_back(FromFaceLeafEither(face, i, j + dj, j_same).ParentAt(level));
  // At a cube corner only three cells meet.
  if (i_same || j_same) {
    out->push_back(FromFaceLeafEither(face, i + di, j + dj, i_same && j_same).ParentAt(level));
  }
}

void S2CellId::NeighboursAtLevel(int level, std::vector<S2CellId> *out) const {
  int i, j;
  const int face = FaceLeafAndOrientation(&i, &j, nullptr);
  const int size = 1 << (kMaxLevel - LevelOf());
  // Rounds down to the cell's low corner, so that the offsets below count from its edge.
  i &= -size;
  j &= -size;
  const int nbr = 1 << (kMaxLevel - level);
  // k runs along the sides from one neighbour before the cell to one after it. The given level
  // must not be coarser than this cell's, so that k meets size exactly. With size 4 and nbr 2, k
  // is -2, 0, 2, 4 and 12 neighbours are added.
  for (int k = -nbr;; k += nbr) {
    bool same;
    if (k < 0) {
      same = j + k >= 0;
    } else if (k >= size) {
      same = j + k < kLeafsPerFaceAxis;
    } else {
      same = true;
      // j is a multiple of size, so j - size >= 0 says the same as j - nbr >= 0.
      out->push_back(FromFaceLeafEither(face, i + k, j - nbr, j - size >= 0).ParentAt(level));
      out->push_back(FromFaceLeafEither(face, i + k, j + size, j + size < kLeafsPerFaceAxis).ParentAt(level));
    }
    // The left and right columns are added for the end values of k as well, and so supply the four
    // diagonal neighbours; there the step along j must stay on the face too.
    out->push_back(FromFaceLeafEither(face, i - nbr, j + k, same && i - size >= 0).ParentAt(level));
    out->push_back(FromFaceLeafEither(face, i + size, j + k, same && i + size < kLeafsPerFaceAxis).ParentAt(level));
    if (k >= size) {
      break;
    }
  }
}

}  // namespace geo
