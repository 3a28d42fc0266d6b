/*
 * Gives each element kind its dispatch to the visitor and its debug text. A pass calls visit on
 * the base class, and the override picks the visitor's overload by passing a pointer of its own
 * type.
 */
#include "query/pprint/stream_element.hpp"

#include "query/pprint/document.hpp"

namespace pprint {

// Before annotate has seen it, a group's end prints as GEnd(-1); ending at flat column 12 it
// prints as GEnd(12).
std::string stream_element_t::hpos_str() const { return hpos ? std::to_string(*hpos) : "-1"; }

// The counted pointer is made from this, as the count lives in the element, so elements must be on
// the heap and already owned by a pointer; a visitor may keep a copy beyond the call.
void text_element_t::visit(stream_element_visitor_t *visitor) { visitor->visit(counted_t<text_element_t>(this)); }
std::string text_element_t::str() const { return "TE(" + debug_quoted(payload) + "," + hpos_str() + ")"; }

void cond_element_t::visit(stream_element_visitor_t *visitor) { visitor->visit(counted_t<cond_element_t>(this)); }
std::string cond_element_t::str() const {
  return "CE(" + debug_quoted(small) + "," + debug_quoted(tail) + "," + debug_quoted(cont) + "," + hpos_str() + ")";
}

void crlf_element_t::visit(stream_element_visitor_t *visitor) { visitor->visit(counted_t<crlf_element_t>(this)); }
std::string crlf_element_t::str() const { return "CR(" + hpos_str() + ")"; }

void gbeg_element_t::visit(stream_element_visitor_t *visitor) { visitor->visit(counted_t<gbeg_element_t>(this)); }
std::string gbeg_element_t::str() const { return "GBeg(" + hpos_str() + ")"; }

void gend_element_t::visit(stream_element_visitor_t *visitor) { visitor->visit(counted_t<gend_element_t>(this)); }
std::string gend_element_t::str() const { return "GEnd(" + hpos_str() + ")"; }

void nbeg_element_t::visit(stream_element_visitor_t *visitor) { visitor->visit(counted_t<nbeg_element_t>(this)); }
std::string nbeg_element_t::str() const { return "NBeg(" + hpos_str() + ")"; }

void nend_element_t::visit(stream_element_visitor_t *visitor) { visitor->visit(counted_t<nend_element_t>(this)); }
std::string nend_element_t::str() const { return "NEnd(" + hpos_str() + ")"; }

}  // namespace pprint
