// The checker of a changefeed on the versioned rows: parsing each document and following each key's versions.

#include "e2e/feed_checker.hpp"

#include <sstream>

#include "e2e/versioned_rows.hpp"
#include "rapidjson/document.h"

namespace e2e {

namespace {

// A side of a change document: present and null (no row), or a row of the versioned table.
struct side_t {
  // Three good shapes come out of side_of: a missing member (present false), a null (present, no
  // key) and a row (present, with key and version). valid turns false only for a value that is
  // neither null nor a row with integer "id" and "v".
  bool present = false;
  std::optional<int64_t> key;
  std::optional<int64_t> version;
  bool valid = true;
};

side_t side_of(const rapidjson::Value &doc, const char *name) {
  side_t side;
  if (!doc.HasMember(name))
    return side;
  side.present = true;
  const rapidjson::Value &value = doc[name];
  if (value.IsNull())
    return side;
  if (!value.IsObject() || !value.HasMember("id") || !value["id"].IsInt64() || !value.HasMember("v") ||
      !value["v"].IsInt64()) {
    side.valid = false;
    return side;
  }
  side.key = value["id"].GetInt64();
  side.version = value["v"].GetInt64();
  return side;
}

std::string text_of(std::optional<int64_t> version) { return version ? std::to_string(*version) : "no row"; }

}  // namespace

feed_checker_t::feed_checker_t(size_t keys, bool include_initial, bool include_states)
    : include_initial_(include_initial), include_states_(include_states), keys_(keys) {}

// Faults are gathered rather than thrown, so checking goes on after the first. The length is
// tested before adding, so the text can pass 4000 by its last entry.
void feed_checker_t::fault(const std::string &what) {
  // The first faults tell the story; a broken feed would otherwise repeat them without end.
  if (faults_.size() < 4000)
    faults_ += what + "; ";
}

void feed_checker_t::take(const std::string &json) {
  // Counted before parsing, so a malformed document also uses up the first place, the only one
  // where "initializing" is accepted.
  const bool first_document = taken_++ == 0;
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  if (doc.HasParseError() || !doc.IsObject()) {
    fault("not a document: " + json);
    return;
  }
  // ready_ is set only by a "ready" document, so in a feed without states a late initial value is
  // caught only if its key was already seen.
  if (doc.HasMember("state")) {
    const std::string state = doc["state"].IsString() ? doc["state"].GetString() : "";
    if (!include_states_ || !include_initial_)
      fault("a state the feed did not ask for: " + json);
    else if (state == "initializing" && first_document)
      initializing_ = true;
    else if (state == "ready" && initializing_ && !ready_)
      ready_ = true;
    else
      fault("a state out of place: " + json);
    return;
  }
  const side_t old_side = side_of(doc, "old_val");
  const side_t new_side = side_of(doc, "new_val");
  // new_val must be there, if only as null, at least one side must hold a row, and two rows must
  // share their key. A change from null to null is therefore refused.
  if (!old_side.valid || !new_side.valid || !new_side.present || (!old_side.key && !new_side.key) ||
      (old_side.key && new_side.key && *old_side.key != *new_side.key)) {
    fault("not a change of a versioned row: " + json);
    return;
  }
  const int64_t key = old_side.key ? *old_side.key : *new_side.key;
  // The sign is tested first, as a negative key cast to size_t would become a huge number.
  if (key < 0 || static_cast<size_t>(key) >= keys_.size()) {
    fault("a key outside the table: " + json);
    return;
  }
  key_state_t &state = keys_[key];
  // A missing old_val marks an initial value, whereas a null one marks an insertion, which goes on
  // to change().
  if (!old_side.present) {
    // An initial value.
    if (!include_initial_ || ready_ || state.seen || !new_side.version)
      fault("an initial value out of place: " + json);
    // Set even after a fault, so later changes are judged against the value just shown.
    state.seen = true;
    state.first = state.version = new_side.version.value_or(0);
    return;
  }
  change(key, old_side.version, new_side.version);
}

// Works out the one change that may follow the last version and compares both sides with it. After
// version 3, if neither 3 nor 4 is a deletion, only 3 to 4 passes; if 4 is a deletion, only 3 to
// no row does.
void feed_checker_t::change(int64_t key, std::optional<int64_t> old_version, std::optional<int64_t> new_version) {
  key_state_t &state = keys_[key];
  std::ostringstream what;
  what << "key " << key << " changed from " << text_of(old_version) << " to " << text_of(new_version);
  // A key met for the first time has no last version, so one is derived: the old side's, or one
  // below an inserted row's. An insertion at 1 gives 0, the state before any row.
  if (!state.seen) {
    state.seen = true;
    if (old_version) {
      // The initial read gives every row there is before its later changes.
      if (include_initial_)
        fault(what.str() + " with no initial value before it");
      state.version = *old_version;
    } else if (new_version) {
      state.version = *new_version - 1;
    }
    state.first = state.version;
  }
  // A side as a number: the version, or -1 for no row.
  const auto number = [](std::optional<int64_t> v) { return v.value_or(-1); };
  const bool row_before = state.version != 0 && !version_is_deletion(state.version);
  const int64_t next = state.version + 1;
  const int64_t old_expected = row_before ? state.version : -1;
  const int64_t new_expected = version_is_deletion(next) ? -1 : next;
  if (number(old_version) != old_expected || number(new_version) != new_expected) {
    what << " where version " << state.version << " was the last shown";
    fault(what.str());
  }
  // A deletion shows no number, so the key moves to the next one. After a mismatch the shown
  // version is adopted, so one gap is not reported again at each later change.
  state.version = new_version ? *new_version : next;
}

// Keys never shown count as version 0. The vector needs an entry for each key, or at() throws.
bool feed_checker_t::at(const std::vector<int64_t> &versions) const {
  for (size_t key = 0; key < keys_.size(); ++key) {
    if (versions.at(key) != keys_[key].version)
      return false;
  }
  return true;
}

std::string feed_checker_t::check_beginnings(const std::vector<int64_t> &acknowledged_before_open,
                                             const std::optional<std::vector<int64_t>> &started_when_subscribed) const {
  std::ostringstream out;
  for (size_t key = 0; key < keys_.size(); ++key) {
    const key_state_t &state = keys_[key];
    // An unseen key's first is merely its default 0, not a beginning.
    if (!state.seen)
      continue;
    if (state.first < acknowledged_before_open.at(key))
      out << "key " << key << " began at version " << state.first << ", below the acknowledged "
          << acknowledged_before_open[key] << "; ";
    // With 3 acknowledged and 5 started, beginnings from 3 to 5 pass, while 2 and 6 are reported.
    // Without the started versions there is no upper bound.
    if (started_when_subscribed && state.first > started_when_subscribed->at(key))
      out << "key " << key << " began at version " << state.first << ", above the started "
          << started_when_subscribed->at(key) << "; ";
  }
  return out.str();
}

// The position in the vector is the key, so unseen keys are passed on too, at version 0.
std::map<int64_t, int64_t> feed_checker_t::rows() const {
  std::vector<int64_t> versions;
  for (const key_state_t &state : keys_) versions.push_back(state.version);
  return rows_of_versions(versions);
}

}  // namespace e2e
