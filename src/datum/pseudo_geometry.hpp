#pragma once
// The GEOMETRY pseudo-type: the stored form of geospatial values. Only its shape is checked here.

#include "datum/datum.hpp"

namespace pseudo {

extern const char *const geometry_string;

void check_geometry_object(const ql::datum_t &obj);

}  // namespace pseudo
