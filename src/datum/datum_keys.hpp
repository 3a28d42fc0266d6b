#pragma once
// Pieces of the index-key encodings that code outside the datum members needs: the limit on primary keys, the
// secondary-key format of an index function, and the order-preserving key of a number (which the TIME key reuses).

#include <stddef.h>

#include <string>

#include "datum/quql_version.hpp"

namespace qmo_protocol {

// The longest primary-key encoding accepted: a type byte and 127 bytes of string.
constexpr size_t MAX_PRIMARY_KEY_SIZE = 128;

}  // namespace qmo_protocol

namespace ql {

// The secondary-key format an index function of the given version writes; 1 is the only format there is.
int secondary_key_format_of(quql_version_t func_version);

// Appends "N", the sixteen hexadecimal digits of the number's order-preserving image, "#" and the number as
// "%.20g". Positive and negative zero give the same key.
void append_number_key(double num, std::string *out);

}  // namespace ql
