// A client's query as the front end receives it: JSON text parsed in place, its top level checked, its term walked,
// its global optional arguments and its term compiled, a tree of plain values evaluated, and the walked term written
// in wire form and read back. A query of the wrong shape or a term that does not compile is a query error.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datum/error.hpp"
#include "query/ql2.pb.h"
#include "query/response.hpp"
#include "query/term_json.hpp"
#include "query/term_storage.hpp"
#include "support/fuzz_support.hpp"
#include "support/term_checks.hpp"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz::plant_seeds(*argc, *argv,
                    {"[1,[24,[1,2]]]", "[1,[2,[1,\"a\",[3,[],{\"b\":true}],null]]]", "[1,{\"a\":[1,2.5]},{}]",
                     "[1,[69,[[2,[1]],[10,[1]]]],{\"db\":[14,[\"test\"]],\"profile\":false}]",
                     "[1,[15,[[14,[\"d\"]],\"t\"]],{\"read_mode\":\"outdated\"}]", "[1,[103]]", "[1,[64,[[69,[[2,[1,2]],[2,[[10,[2]],[10,[1]]]]]],3,4]]]",
                     "[1,[65,[false,[12,[\"x\"]],[154,[[2,[1]]]]]]]", "[3]", "[2]"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> buffer(data, data + size);
  buffer.push_back('\0');
  rapidjson::Document doc;
  if (!ql::parse_json_in_place(&buffer, &doc)) {
    return 0;
  }
  std::unique_ptr<ql::json_term_storage_t> storage;
  try {
    storage = std::make_unique<ql::json_term_storage_t>(std::move(buffer), std::move(doc));
  } catch (const ql::bt_exc_t &) {
    return 0;
  }
  (void)storage->query_type();
  (void)storage->static_optarg_as_bool("noreply", false);
  if (storage->query_type() != Query::START) {
    return 0;
  }
  std::optional<ql::raw_term_t> root;
  try {
    storage->preprocess();
    (void)storage->global_optargs();
    // A term the walk left malformed (a DATUM without its value) is refused when it is read.
    root.emplace(storage->root_term());
  } catch (const ql::exc_t &) {
    return 0;
  } catch (const ql::datum_exc_t &) {
    return 0;
  }
  if (fuzz::compile_and_evaluate(*root)) {
    fuzz::check_term_wire_round_trip(*root);
  }
  return 0;
}
