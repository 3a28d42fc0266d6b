// The region interface's shared bodies.

#include "geo/kernel/s2region.hpp"

namespace geo {

S2Region::~S2Region() {}

bool S2Region::DecodeFromInScope(Decoder *decoder) { return DecodeFrom(decoder); }

}  // namespace geo
