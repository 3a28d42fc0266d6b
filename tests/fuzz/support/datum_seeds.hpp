#pragma once
// Datums of every kind, nested ones included, from which the targets that read datums make their seeds.

#include <string>
#include <vector>

#include "datum/datum.hpp"

namespace fuzz {

std::vector<ql::datum_t> seed_datums();

// The binary form of the datum, as peers and data files hold it.
std::string datum_bytes(const ql::datum_t &d);

}  // namespace fuzz
