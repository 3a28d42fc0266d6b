#pragma once
// The check that a table's secondary index answers exactly what a full scan of the table with the index's own
// function answers: for every value the function gives the rows, a get_all over the index finds exactly the rows
// (in their current version) that the scan gives that value, as often as the scan gives it, and a between over the
// whole index finds no entry besides those.

#include <string>
#include <vector>

namespace e2e {

class driver_t;

struct test_index_t {
  std::string name;
  // The index function's body, a term over the row, variable 1, that never fails for the rows of the test.
  std::string body;
  bool multi = false;

  // The function as a term.
  std::string function() const { return "[69,[[2,[1]]," + body + "]]"; }
  // The optional arguments of its index_create.
  std::string options() const { return multi ? R"js({"multi":true})js" : "{}"; }
};

// What is wrong with the index of the table (a term) whose rows carry integer fields "id" and "s" and whose index
// values are integers; empty when it answers as the scan does.
std::vector<std::string> check_index_against_scan(driver_t *driver, const std::string &table,
                                                  const test_index_t &index);

}  // namespace e2e
