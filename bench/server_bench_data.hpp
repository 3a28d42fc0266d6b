#pragma once
// The data of the server benchmark, the same on both sides: the 1 KB documents, the tables they are stored in and
// how many of them the reads find there.

#include <cstdint>
#include <string>
#include <vector>

namespace server_bench {

// Our administrator's password.
inline const std::string password = "bench";

// Our tables: `docs`, read and updated by primary key, `scan`, with the secondary indexes `group` and `count`, and
// `inserts`, which the insert rows fill. PostgreSQL's tables have the same names.
inline const std::string docs_table = R"js([15,[[14,["bench"]],"docs"]])js";
inline const std::string scan_table = R"js([15,[[14,["bench"]],"scan"]])js";
inline const std::string inserts_table = R"js([15,[[14,["bench"]],"inserts"]])js";

// Documents stored in `docs` and in `scan` before the rows, with the ids 0 to stored_documents - 1.
constexpr int64_t stored_documents = 100000;
// Each document has a `bucket` of 100 (the filter's) and a `group` of 10 (the secondary index's).
constexpr int64_t buckets = 100;
constexpr int64_t group_size = 10;
// Documents per query of insert_batch_of_100, and of the loading.
constexpr int batch_size = 100;
// A text each returned document holds once, by which our answers are counted.
inline const std::string document_marker = R"js("name":"document )js";

// A JSON object of about 1 KB with the id, strings, numbers, booleans and a nested object; no arrays, which a
// query would have to spell as terms.
inline std::string document(int64_t id) {
  std::string text = "{\"id\":" + std::to_string(id) + ",\"name\":\"document " + std::to_string(id) +
                     "\",\"count\":" + std::to_string(id * 37) + ",\"bucket\":" + std::to_string(id % buckets) +
                     ",\"group\":" + std::to_string(id / group_size) + ",\"ok\":true,\"at\":{\"x\":1.5,\"y\":-2}";
  for (int i = 0; text.size() < 1000; ++i)
    text += ",\"field" + std::to_string(i) + "\":\"a value that fills the document up to its size " +
            std::to_string(i) + "\"";
  return text + "}";
}

// The documents with the ids from `first` on, and their ids.
struct documents_t {
  documents_t(int64_t first, int count) {
    for (int64_t id = first; id < first + count; ++id) {
      ids.push_back(id);
      docs.push_back(document(id));
    }
  }
  std::vector<int64_t> ids;
  std::vector<std::string> docs;
};

}  // namespace server_bench
