#pragma once
// The failures of the table metadata client's lookups, reads and changes, each with its fixed message.

#include <stdexcept>

class no_such_table_exc_t : public std::runtime_error {
 public:
  no_such_table_exc_t() : std::runtime_error("There is no table with the given name / UUID.") {}
};

class ambiguous_table_exc_t : public std::runtime_error {
 public:
  ambiguous_table_exc_t() : std::runtime_error("There are multiple tables with the given name.") {}
};

// Nothing was changed: no server that hosts the table could be reached.
class failed_table_op_exc_t : public std::runtime_error {
 public:
  failed_table_op_exc_t()
      : std::runtime_error(
            "The attempt to read or modify the table's configuration failed because none of the servers were "
            "accessible.  If it was an attempt to modify, the modification did not take place.") {}
};

// A change was sent, and whether it took effect cannot be told.
class maybe_failed_table_op_exc_t : public std::runtime_error {
 public:
  maybe_failed_table_op_exc_t()
      : std::runtime_error(
            "The attempt to modify the table's configuration failed because we lost contact with the servers after "
            "initiating the modification, or the Raft leader lost contact with its followers, or we timed out while "
            "waiting for the changes to propagate.  The modification may or may not have taken place.") {}
};

// The table's Raft leader refused the change.
class config_change_exc_t : public std::runtime_error {
 public:
  config_change_exc_t() : std::runtime_error("The change could not be applied to the table's configuration.") {}
};
