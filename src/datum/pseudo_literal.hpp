#pragma once
// The LITERAL pseudo-type: the wrapper that tells merge and update to replace a nested value instead of merging into
// it, or, without "value", to remove the field.

#include "datum/datum.hpp"

namespace pseudo {

extern const char *const literal_string;
extern const char *const value_key;
// The refusal of a literal anywhere but in what merge and update merge, and of a literal inside another.
extern const char *const stray_literal_message;

void check_literal_object(const ql::datum_t &obj);

}  // namespace pseudo
