#pragma once
// The reference ellipsoid that geodesic distances are measured on: its equatorial radius (the unit of every length
// measured on it) and its flattening. Nearest reads carry it to the shards as the two 8-byte floats in that order.

#include "base/archive/archive.hpp"

class ellipsoid_spec_t {
 public:
  ellipsoid_spec_t() : equator_radius_(0), flattening_(0) {}
  ellipsoid_spec_t(double equator_radius, double flattening)
      : equator_radius_(equator_radius), flattening_(flattening) {}

  double equator_radius() const { return equator_radius_; }
  double flattening() const { return flattening_; }

  bool operator==(const ellipsoid_spec_t &other) const = default;

 private:
  friend void serialize_ellipsoid(write_message_t *wm, const ellipsoid_spec_t &x) {
    serialize_universal(wm, x.equator_radius_);
    serialize_universal(wm, x.flattening_);
  }
  friend archive_result_t deserialize_ellipsoid(read_stream_t *s, ellipsoid_spec_t *x) {
    const archive_result_t res = deserialize_universal(s, &x->equator_radius_);
    if (res != archive_result_t::SUCCESS)
      return res;
    return deserialize_universal(s, &x->flattening_);
  }

  double equator_radius_;
  double flattening_;
};

ARCHIVE_SAME_IN_EVERY_VERSION(ellipsoid_spec_t, serialize_ellipsoid, deserialize_ellipsoid)
