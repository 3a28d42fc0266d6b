#pragma once
// Laying out a document at a line width. A group is printed on one line when, printed flat from where it begins,
// it ends at or before the width; otherwise each of its conditional breaks starts a new line indented to the column
// where the enclosing nest began. Hard breaks always break. Lines end with a single line feed.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "query/pprint/document.hpp"

namespace pprint {

std::string pretty_print(size_t width, const document_ptr_t &doc);

// The name of function parameter n: "var" and n, or for a negative n "_var" and its magnitude.
std::string var_name(int64_t n);

}  // namespace pprint
