// Layout of documents: when groups print flat, where broken lines are indented, conditional breaks outside every
// group, hard breaks, byte widths, the composite helpers, parameter names, and deep documents on coroutine stacks.

#include "query/pprint/pprint.hpp"

#include <gtest/gtest.h>
#include <stdint.h>

#include <limits>
#include <string>
#include <vector>

#include "runtime/thread_pool.hpp"

namespace pprint {
namespace {
namespace pprint_test {

document_ptr_t t(const char *s) { return make_text(s); }

// foo(a, b) with the arguments in a nest that begins after "foo(".
document_ptr_t foo_a_b() {
  // On one line "foo(" ends at column 4 and "b" at 8. The closing parenthesis lies outside the
  // nest and does not count towards its group, so the call stays flat at width 8 though the line
  // is 9 long, and breaks at 7.
  return make_concat({t("foo("), make_nest(make_concat({t("a"), t(","), br, t("b")})), t(")")});
}

struct layout_case_t {
  const char *name;
  document_ptr_t doc;
  size_t width;
  const char *expected;
};

TEST(PrettyPrintTest, Layouts) {
  // After the break the line starts at column 0 while the flat position is 5: the inner group fits when its flat
  // end (8) lies within the width plus that difference.
  document_ptr_t after_break = make_nest(make_concat({t("aaaa"), br, make_group(make_concat({t("b"), br, t("c")}))}));
  // The break before the hard one prints as a space, and the one after it as a new line: once a
  // hard break is met, the rest of the group is no longer flat.
  document_ptr_t hard = make_nest(make_concat({t("x"), br, t("y"), cr, t("z"), br, t("w")}));
  // When broken, the third text of make_cond ends the old line and the second starts the new one
  // after the indentation. When flat, only the first is printed.
  document_ptr_t tailed =
      make_concat({t("f("), make_nest(make_concat({t("a"), make_cond(" ", "+ ", " \\"), t("b")})), t(")")});
  // On one line the inner arguments end at column 16 and the outer ones at 24, so at width 20 only
  // the outer call breaks. At width 5 both do, and "2" is indented by 12, the lengths of "outer("
  // and "inner(" together.
  document_ptr_t nested_calls = funcall("outer", {funcall("inner", {t("1"), t("2")}), t("three")});
  // For the group after a break the limit is 5 + 5 = 10 at width 5, enough for its end at 8, but 2
  // + 5 = 7 at width 2, which is not. A break outside every group is a new line even at width 80.
  // An end equal to the width still fits: "r.table.get" is 11 long and stays whole at 11. The
  // two-byte character counts as 2, so that text needs 4 columns, not 3.
  const layout_case_t cases[] = {
      {"empty", empty, 80, ""},
      {"empty at width 0", empty, 0, ""},
      {"cond outside every group", make_concat({t("a"), br, t("b")}), 80, "a\nb"},
      {"group ends before the closing text", foo_a_b(), 9, "foo(a, b)"},
      {"text after the group may pass the width", foo_a_b(), 8, "foo(a, b)"},
      {"broken nest indents to its column", foo_a_b(), 7, "foo(a,\n    b)"},
      {"group ending at the width", make_group(make_concat({t("ab"), br, t("cd")})), 5, "ab cd"},
      {"group one past the width", make_group(make_concat({t("ab"), br, t("cd")})), 4, "ab\ncd"},
      {"group after a break fits", after_break, 5, "aaaa\nb c"},
      {"group after a break does not", after_break, 2, "aaaa\nb\nc"},
      {"hard break clears the flat state", hard, 80, "x y\nz\nw"},
      {"bytes, not characters", make_group(make_concat({t("\xc3\xa9"), br, t("x")})), 4, "\xc3\xa9 x"},
      {"bytes past the width", make_group(make_concat({t("\xc3\xa9"), br, t("x")})), 3, "\xc3\xa9\nx"},
      {"tail and cont of a broken cond", tailed, 3, "f(a \\\n  + b)"},
      {"flat cond uses small only", tailed, 80, "f(a b)"},
      {"dotted list breaks before later dots", r_dotted_list({t("table"), t("get")}), 10, "r.table\n .get"},
      {"dotted list on one line", r_dotted_list({t("table"), t("get")}), 11, "r.table.get"},
      {"the first dot never breaks", r_dotted_list({t("table"), t("get"), t("count")}), 1, "r.table\n .get\n .count"},
      {"inner call flat inside a broken outer one", nested_calls, 20, "outer(inner(1, 2),\n      three)"},
      {"everything broken", nested_calls, 5, "outer(inner(1,\n            2),\n      three)"},
      {"all on one line", nested_calls, 80, "outer(inner(1, 2), three)"},
  };
  for (const layout_case_t &c : cases) {
    EXPECT_EQ(c.expected, pretty_print(c.width, c.doc)) << c.name << " at width " << c.width;
  }
}

// The first width is tried again last: a layout that left positions or broken groups behind in the
// shared document would change the third result.
TEST(PrettyPrintTest, ADocumentCanBeLaidOutAgainAtAnyWidth) {
  document_ptr_t doc = foo_a_b();
  EXPECT_EQ("foo(a,\n    b)", pretty_print(7, doc));
  EXPECT_EQ("foo(a, b)", pretty_print(80, doc));
  EXPECT_EQ("foo(a,\n    b)", pretty_print(7, doc));
}

TEST(DocumentTest, WidthsAndDebugForms) {
  document_ptr_t doc = make_concat({t("ab"), make_cond(" ", "c", "t"), make_group(t("x")), make_nest(cr)});
  // Only flat text counts: 2 for "ab", 1 for the space of the conditional break, 1 for "x" and 0
  // for the hard break.
  EXPECT_EQ(4u, doc->width());
  EXPECT_EQ("Text(\"ab\")Cond(\" \",\"c\",\"t\")Group(Text(\"x\"))Nest(CR)", doc->str());
  EXPECT_EQ("Cond(\".\",\".\",\"\")", dot->str());
  EXPECT_EQ("Cond(\" \",\"\",\"\")", br->str());
  EXPECT_EQ(0u, empty->width());
}

TEST(DocumentTest, CompositeHelpers) {
  // Pointers are compared, because an empty list gives back the shared empty document itself and
  // not a new one with equal text.
  EXPECT_EQ(empty.get(), comma_separated({}).get());
  EXPECT_EQ("Nest(Text(\"a\"))", comma_separated({t("a")})->str());
  EXPECT_EQ("Nest(Text(\"a\")Text(\",\")Cond(\" \",\"\",\"\")Text(\"b\"))", comma_separated({t("a"), t("b")})->str());
  EXPECT_EQ("Text(\"f\")Text(\"(\")Text(\"\")Text(\")\")", funcall("f", {})->str());
  EXPECT_EQ(empty.get(), dotted_list({}).get());
  EXPECT_EQ("Nest(Text(\"a\"))", dotted_list({t("a")})->str());
  // The first dot is plain text and only later ones are conditional, which is why a chain never
  // breaks before its first method.
  EXPECT_EQ("Text(\"a\")Nest(Text(\".\")Text(\"b\")Cond(\".\",\".\",\"\")Text(\"c\"))",
            dotted_list({t("a"), t("b"), t("c")})->str());
}

TEST(DocumentTest, VarNames) {
  EXPECT_EQ("var0", var_name(0));
  EXPECT_EQ("var12", var_name(12));
  EXPECT_EQ("_var3", var_name(-3));
  // The smallest int64_t has no positive counterpart in its own type, so a plain negation would
  // overflow. Its magnitude must still print in full after the underscore that stands for the
  // minus sign.
  EXPECT_EQ("_var9223372036854775808", var_name(std::numeric_limits<int64_t>::min()));
}

TEST(PrettyPrintTest, DeepDocumentsStayOffTheCoroutineStack) {
  run_in_thread_pool(
      [] {
        const size_t depth = 100000;
        document_ptr_t doc = t("x");
        // Each round puts the document so far into a nest within a new one, so that generating,
        // laying out and releasing it all meet 100,000 levels.
        for (size_t i = 0; i < depth; ++i) {
          doc = make_concat({t("["), make_nest(doc), t("]")});
        }
        std::string expected(depth, '[');
        expected += "x";
        expected.append(depth, ']');
        // The text is far wider than 80 columns yet stays on one line, as the document holds no
        // break of either kind.
        EXPECT_EQ(expected, pretty_print(80, doc));
        // Drops the document while still inside the pool, so that releasing the whole chain of
        // nested parts is tested on the same stack as printing it.
        doc.reset();
      },
      1);
}

}  // namespace pprint_test
}  // namespace
}  // namespace pprint
