#pragma once
// Branch histories: the birth certificates that trace versions back through the branches they descend from, read
// through one interface over a plain in-memory history (carried in acknowledgements, the table's replicated state
// and messages) or over two histories at once.

#include <map>
#include <stdexcept>

#include "replication/version.hpp"

// A lookup of a branch that the history does not hold.
class missing_branch_exc_t : public std::runtime_error {
 public:
  missing_branch_exc_t() : std::runtime_error("tried to look up a branch that is not in the history") {}
};

class branch_history_t;

class branch_history_reader_t {
 public:
  // Throws missing_branch_exc_t when the branch is not known.
  virtual branch_birth_certificate_t get_branch(const branch_id_t &branch) const = 0;
  virtual bool is_branch_known(const branch_id_t &branch) const = 0;
  virtual ~branch_history_reader_t() {}

  // Adds to out the certificates of the branch and of every branch it descends from that this reader knows; a line
  // of descent ends at a branch the reader does not know. Nothing is done when out holds the branch already.
  void export_branch_history(const branch_id_t &branch, branch_history_t *out) const;
  // The same for the branch of every piece of the map, but the nil branch of the zero version.
  void export_branch_history(const region_map_t<version_t> &versions, branch_history_t *out) const;
};

class branch_history_t : public branch_history_reader_t {
 public:
  branch_birth_certificate_t get_branch(const branch_id_t &branch) const override;
  bool is_branch_known(const branch_id_t &branch) const override;

  bool operator==(const branch_history_t &other) const { return branches == other.branches; }

  std::map<branch_id_t, branch_birth_certificate_t> branches;
};

// The count of branches, then each branch id (16 bytes) and its certificate in ascending id order. Read in the
// versions that keep branch histories (v2_1 on); older versions have no such form (RANGE_ERROR). A count above 32
// bits is RANGE_ERROR; after a failure the history keeps the branches read so far.
void serialize_branch_history(write_message_t *wm, const branch_history_t &h);
archive_result_t deserialize_branch_history(cluster_version_t v, read_stream_t *s, branch_history_t *h);
ARCHIVE_READ_BY_VERSION(branch_history_t, serialize_branch_history, deserialize_branch_history)

// Reads the first history where it knows a branch, else the second; neither is owned.
class branch_history_combiner_t : public branch_history_reader_t {
 public:
  branch_history_combiner_t(const branch_history_reader_t *first, const branch_history_reader_t *second)
      : first_(first), second_(second) {}

  branch_birth_certificate_t get_branch(const branch_id_t &branch) const override;
  bool is_branch_known(const branch_id_t &branch) const override;

 private:
  const branch_history_reader_t *first_;
  const branch_history_reader_t *second_;
};
