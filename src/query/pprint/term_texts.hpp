#pragma once
// Texts that both query printers take from terms and values: the schema's name of a term type, integers printed
// exactly, and the names of variables given by number.

#include <string>

#include "query/protocol_enums.hpp"

namespace pprint {

// The name the query protocol's schema gives the type ("GET_FIELD"), or the empty string for a number it does not
// define.
std::string schema_term_name(Term_TermType type);

// An integral number in decimal, every digit exact (2^53 + 2 or 1e20 as well as 3), with a minus sign in front of a
// negative one; negative zero is "0".
std::string integer_text(double integral);

// The name of the variable with the number: `var_name` of the number rounded to the nearest integer, ties to even,
// at any magnitude.
std::string var_name_of_number(double number);

}  // namespace pprint
