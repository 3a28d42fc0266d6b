/*
 * Defines the shared text documents. They are built during static initialization, so initializers
 * in other source files must not count on them being set. The header's extern declarations give
 * these const objects external linkage.
 */
#include "query/pprint/printer_texts.hpp"

namespace pprint {
namespace texts {

const document_ptr_t lparen = make_text("(");
const document_ptr_t rparen = make_text(")");
const document_ptr_t lbracket = make_text("[");
const document_ptr_t rbracket = make_text("]");
const document_ptr_t lbrace = make_text("{");
const document_ptr_t rbrace = make_text("}");
const document_ptr_t space = make_text(" ");
const document_ptr_t ellipsis = make_text("...");
const document_ptr_t minval = make_text("minval");
const document_ptr_t maxval = make_text("maxval");
const document_ptr_t true_text = make_text("true");
const document_ptr_t false_text = make_text("false");

}  // namespace texts
}  // namespace pprint
