#pragma once
// The checker of what a changefeed on the versioned rows shows: document by document, each key's versions must
// follow one another from the first one shown (a change's old value is the key's last value shown, its new value
// the next version), an initial value comes once and before "ready", and nothing else comes. Where each key began
// is kept, to be held against the versions acknowledged before the feed opened and started before it subscribed.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class feed_checker_t {
 public:
  // A feed with initial values must send them, and the states when asked, before its changes of unread rows.
  feed_checker_t(size_t keys, bool include_initial, bool include_states);

  // Takes one document of the feed.
  void take(const std::string &json);

  // Whether every key is at these versions.
  bool at(const std::vector<int64_t> &versions) const;
  // What is wrong with where the keys began: a key that began below the version acknowledged before the feed was
  // opened lost an acknowledged change; one that began above the version started when it had subscribed (for a
  // feed without initial values) lost a change made after its start. Empty when nothing is.
  std::string check_beginnings(const std::vector<int64_t> &acknowledged_before_open,
                               const std::optional<std::vector<int64_t>> &started_when_subscribed) const;
  // The rows as the feed rebuilt them (for a feed with initial values, the whole table): key to version.
  std::map<int64_t, int64_t> rows() const;

  // The faults met so far, and the count of documents taken.
  const std::string &faults() const { return faults_; }
  size_t taken() const { return taken_; }

 private:
  struct key_state_t {
    bool seen = false;
    int64_t first = 0;    // the version the key was at before the first change shown
    int64_t version = 0;  // the last version shown
  };

  void fault(const std::string &what);
  // Applies a change of the key from the old version (none: no row) to the new one (none: no row).
  void change(int64_t key, std::optional<int64_t> old_version, std::optional<int64_t> new_version);

  const bool include_initial_;
  const bool include_states_;
  std::vector<key_state_t> keys_;
  bool initializing_ = false;
  bool ready_ = false;
  size_t taken_ = 0;
  std::string faults_;
};

}  // namespace e2e
