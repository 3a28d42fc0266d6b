/*
 * Wires the layout passes into a chain and runs a document through it, and names function
 * parameters by number.
 */
#include "query/pprint/pprint.hpp"

#include "query/pprint/layout_passes.hpp"

namespace pprint {

std::string pretty_print(size_t width, const document_ptr_t &doc) {
  // Built from last to first, since each pass takes its successor; this pointer is kept to read
  // the text once the walk is over.
  counted_t<output_visitor_t> output(new output_visitor_t(width));
  counted_t<stream_pass_t> output_pass(new stream_pass_t(output, "output"));
  counted_t<stream_pass_t> correct_pass(
      new stream_pass_t(counted_t<stream_element_visitor_t>(new correct_gbeg_visitor_t(output_pass)), "correct_gbeg"));
  counted_t<stream_pass_t> annotate_pass(
      new stream_pass_t(counted_t<stream_element_visitor_t>(new annotate_stream_visitor_t(correct_pass)), "annotate"));
  generate_stream_visitor_t generate(annotate_pass);
  doc->visit(&generate);
  return output->result();
}

std::string var_name(int64_t n) {
  if (n >= 0) {
    return "var" + std::to_string(n);
  }
  // The magnitude of the most negative value does not fit a signed 64-bit number.
  return "_var" + std::to_string(-static_cast<uint64_t>(n));
}

}  // namespace pprint
