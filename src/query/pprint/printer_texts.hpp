#pragma once
// The constant texts that both query printers put into their documents, made once at start-up and shared by every
// print.

#include "query/pprint/document.hpp"

namespace pprint {
namespace texts {

extern const document_ptr_t lparen;
extern const document_ptr_t rparen;
extern const document_ptr_t lbracket;
extern const document_ptr_t rbracket;
extern const document_ptr_t lbrace;
extern const document_ptr_t rbrace;
extern const document_ptr_t space;
// What a term below the depth limit prints as.
extern const document_ptr_t ellipsis;
extern const document_ptr_t minval;
extern const document_ptr_t maxval;
extern const document_ptr_t true_text;
extern const document_ptr_t false_text;

}  // namespace texts
}  // namespace pprint
