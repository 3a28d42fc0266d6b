#pragma once
// A source of rows that a lazy stream reads batch by batch: a range read of a table's index, a geospatial read, or
// the reader of a read that selects nothing. The stream library implements the readers and adds the reading of
// batches and the shipping of transformations and terminals to the shards; here is what table values and
// changefeeds ask of every reader.

#include "qmo_protocol/changefeed_keyspec.hpp"

namespace ql {

class reader_t {
 public:
  virtual ~reader_t() {}

  // True once every row was read.
  virtual bool is_exhausted() const = 0;
  // What a changefeed on the reader's rows watches.
  virtual changefeed::keyspec_t get_changespec() const = 0;
};

}  // namespace ql
