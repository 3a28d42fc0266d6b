// The layout passes one by one: the positions the annotate pass gives, the order in which correct_gbeg lets
// elements through (each group's beginning carrying its end), and the sanity errors of elements that arrive against
// the rule of their kind.

#include "query/pprint/layout_passes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/sanity_check_util.hpp"

namespace pprint {
namespace {
namespace layout_passes_test {

// Records the debug forms of the elements it receives.
class recorder_t final : public stream_element_visitor_t {
 public:
  // The text is taken when the element arrives, so the list shows the positions as they were at
  // that moment.
  void visit(const counted_t<gend_element_t> &e) override { seen.push_back(e->str()); }
  void visit(const counted_t<gbeg_element_t> &e) override { seen.push_back(e->str()); }
  void visit(const counted_t<nend_element_t> &e) override { seen.push_back(e->str()); }
  void visit(const counted_t<nbeg_element_t> &e) override { seen.push_back(e->str()); }
  void visit(const counted_t<crlf_element_t> &e) override { seen.push_back(e->str()); }
  void visit(const counted_t<cond_element_t> &e) override { seen.push_back(e->str()); }
  void visit(const counted_t<text_element_t> &e) override { seen.push_back(e->str()); }

  std::vector<std::string> seen;
};

// Joins the passes into one chain: the generator feeds annotate, which feeds correct_gbeg if asked
// for, and then the recorder. The recorder is kept as a member so that the results can be read
// after the document has gone through.
struct pipeline_t {
  explicit pipeline_t(bool with_correct_gbeg) : recorder(new recorder_t()) {
    // Built from the end backwards, because each visitor takes its successor when it is
    // constructed.
    counted_t<stream_pass_t> last(new stream_pass_t(recorder, "record"));
    if (with_correct_gbeg) {
      last = counted_t<stream_pass_t>(
          new stream_pass_t(counted_t<stream_element_visitor_t>(new correct_gbeg_visitor_t(last)), "correct_gbeg"));
    }
    annotate = counted_t<stream_pass_t>(
        new stream_pass_t(counted_t<stream_element_visitor_t>(new annotate_stream_visitor_t(last)), "annotate"));
  }

  // The recorder is not cleared, so a second run on the same pipeline would return the elements of
  // both. The tests make a new pipeline for each document. The list is returned as a copy, which
  // outlives a temporary pipeline.
  std::vector<std::string> run(const document_ptr_t &doc) {
    generate_stream_visitor_t generate(annotate);
    doc->visit(&generate);
    return recorder->seen;
  }

  counted_t<recorder_t> recorder;
  counted_t<stream_pass_t> annotate;
};

document_ptr_t sample() {
  return make_concat({make_text("f("), make_nest(make_concat({make_text("a"), make_cond(",", ";", "t"), cr})),
                      make_group(make_text("bc"))});
}

// Each position is the column where the element would end on one endless line: "f(" ends at 2, "a"
// at 3, and the conditional break adds its flat text "," to give 4. The hard break adds nothing,
// and "bc" ends at 6. Beginnings show -1, for no position yet. A nest brings a group of its own,
// hence the GBeg right after NBeg.
TEST(LayoutPassesTest, AnnotateGivesFlatEndPositions) {
  std::vector<std::string> expected = {"TE(\"f(\",2)", "NBeg(-1)", "GBeg(-1)", "TE(\"a\",3)", "CE(\",\",\"t\",\";\",4)",
                                       "CR(4)",        "GEnd(4)",  "NEnd(4)",  "GBeg(-1)",    "TE(\"bc\",6)",
                                       "GEnd(6)"};
  EXPECT_EQ(expected, pipeline_t(false).run(sample()));
}

// The order is that of the annotate pass. What changes is that GBeg(-1) becomes GBeg(4) and
// GBeg(6), the positions of the matching ends, which are known only once the contents have passed.
// The beginning of a nest keeps its -1.
TEST(LayoutPassesTest, CorrectGbegHoldsGroupsBackUntilTheyClose) {
  std::vector<std::string> expected = {"TE(\"f(\",2)", "NBeg(-1)", "GBeg(4)", "TE(\"a\",3)", "CE(\",\",\"t\",\";\",4)",
                                       "CR(4)",        "GEnd(4)",  "NEnd(4)", "GBeg(6)",     "TE(\"bc\",6)",
                                       "GEnd(6)"};
  EXPECT_EQ(expected, pipeline_t(true).run(sample()));
  // An inner group's contents move into the outer one, behind a beginning that carries the inner end.
  document_ptr_t nested = make_group(make_concat({make_text("x"), make_group(make_text("yz")), make_text("w")}));
  // "x" ends at 1, "yz" at 3 and "w" at 4, so the inner beginning carries 3 and the outer one 4.
  // The outer beginning still comes out first, although the inner group closes earlier.
  std::vector<std::string> nested_expected = {"GBeg(4)", "TE(\"x\",1)", "GBeg(3)", "TE(\"yz\",3)",
                                              "GEnd(3)", "TE(\"w\",4)", "GEnd(4)"};
  EXPECT_EQ(nested_expected, pipeline_t(true).run(nested));
}

TEST(LayoutPassesTest, ElementsAgainstTheirRuleFailTheQuery) {
  struct bad_case_t {
    element_ptr_t element;
    bool with_hpos;
    const char *condition;
  };
  // Text, breaks and ends must arrive with a position, and beginnings without one.
  const bad_case_t cases[] = {
      {element_ptr_t(new text_element_t("a")), false, "t->hpos"},
      {element_ptr_t(new cond_element_t(" ", "", "")), false, "c->hpos"},
      {element_ptr_t(new crlf_element_t()), false, "e->hpos"},
      {element_ptr_t(new nend_element_t()), false, "e->hpos"},
      {element_ptr_t(new gend_element_t()), false, "e->hpos"},
      {element_ptr_t(new nbeg_element_t()), true, "!e->hpos"},
      {element_ptr_t(new gbeg_element_t()), true, "!e->hpos"},
  };
  for (const bad_case_t &c : cases) {
    counted_t<recorder_t> recorder(new recorder_t());
    // The visitor is fed directly, because annotate in front of it would give the elements the
    // positions these cases leave out.
    counted_t<stream_element_visitor_t> pass(
        new correct_gbeg_visitor_t(counted_t<stream_pass_t>(new stream_pass_t(recorder, "record"))));
    if (c.with_hpos) {
      // Zero counts as a position that is present: the rule for beginnings asks whether there is
      // one, not how large it is.
      c.element->hpos = 0;
    }
    test_support::expect_sanity_failure([&] { c.element->visit(pass.get()); }, c.condition);
    // The check comes before anything is handed on, so the next pass sees nothing of a refused
    // element.
    EXPECT_TRUE(recorder->seen.empty());
  }
}

}  // namespace layout_passes_test
}  // namespace
}  // namespace pprint
