#pragma once
// Performance counters and the tree of named collections they hang in. Every counter lives in some collection, and
// the collections hang under one process-wide root; gathering visits every event-loop thread once and combines what
// each counter saw into one statistics value, an object whose fields follow the tree.

#include <string>
#include <utility>
#include <vector>

#include "base/containers/intrusive_list.hpp"
#include "core/concurrency/cross_thread_mutex.hpp"
#include "datum/datum.hpp"
#include "runtime/threading.hpp"

// A performance counter. One gathering calls begin_stats once, visit_stats once on every event-loop thread
// (concurrently) with the context it returned, and end_stats once with that context.
class perfmon_t {
 public:
  perfmon_t() = default;
  virtual ~perfmon_t() = default;
  perfmon_t(const perfmon_t &) = delete;
  perfmon_t &operator=(const perfmon_t &) = delete;

  // Allocates the opaque context of one gathering.
  virtual void *begin_stats() = 0;
  // On the visiting thread: records what this thread holds into the context (only this thread's part of it).
  virtual void visit_stats(void *context) = 0;
  // Returns the combined value and frees the context.
  virtual ql::datum_t end_stats(void *context) = 0;
};

class perfmon_membership_t;

// A named set of perfmons whose value is an object with one field per member. A gathering holds the collection's
// (recursive) mutex from begin_stats to end_stats, so members cannot come or go meanwhile.
class perfmon_collection_t : public perfmon_t, public home_thread_mixin_t {
 public:
  perfmon_collection_t();
  // Every membership must have been destroyed.
  ~perfmon_collection_t() override = default;

  void *begin_stats() override;
  void visit_stats(void *context) override;
  ql::datum_t end_stats(void *context) override;

 private:
  friend class perfmon_membership_t;
  friend perfmon_collection_t *get_global_perfmon_collection();

  explicit perfmon_collection_t(threadnum_t home);

  // From a coroutine these run on the home thread; start-up code outside one stays where it is.
  void add(perfmon_membership_t *membership);
  void remove(perfmon_membership_t *membership);

  cross_thread_mutex_t constituents_access_;
  intrusive_list_t<perfmon_membership_t> constituents_;
};

// The entry of one perfmon in one collection, added at the end of its member list for the membership's lifetime.
// An empty name splices the member's value (an object) into the collection's object instead of nesting it; with the
// own flag the membership deletes the perfmon when it is destroyed. It must be destroyed before its collection.
class perfmon_membership_t : public intrusive_list_node_t<perfmon_membership_t> {
 public:
  perfmon_membership_t(perfmon_collection_t *parent, perfmon_t *perfmon, const char *name,
                       bool own_the_perfmon = false);
  perfmon_membership_t(perfmon_collection_t *parent, perfmon_t *perfmon, std::string name,
                       bool own_the_perfmon = false);
  ~perfmon_membership_t();
  perfmon_membership_t(const perfmon_membership_t &) = delete;
  perfmon_membership_t &operator=(const perfmon_membership_t &) = delete;

  perfmon_t *get_perfmon() const { return perfmon_; }
  const std::string &get_name() const { return name_; }
  // Whether the value is spliced into the parent's object.
  bool splice() const { return name_.empty(); }

 private:
  std::string name_;
  perfmon_collection_t *parent_;
  perfmon_t *perfmon_;
  bool own_the_perfmon_;
};

// Several (perfmon, name) memberships of one collection, none owning its perfmon, in the given order.
class perfmon_multi_membership_t {
 public:
  perfmon_multi_membership_t(perfmon_collection_t *collection,
                             const std::vector<std::pair<perfmon_t *, std::string>> &members);
  ~perfmon_multi_membership_t();
  perfmon_multi_membership_t(const perfmon_multi_membership_t &) = delete;
  perfmon_multi_membership_t &operator=(const perfmon_multi_membership_t &) = delete;

 private:
  std::vector<perfmon_membership_t *> memberships_;
};

// The process-wide root, made on first use with home thread 0 and destroyed at exit. From start-up on it holds the
// runtime's coroutine counts "active_coroutines" and "allocated_coroutines".
perfmon_collection_t *get_global_perfmon_collection();

// From a coroutine on a pool thread: gathers the whole tree under the root into one object. A member whose value
// cannot be made (a number that is not finite) ends the gathering with that query error.
ql::datum_t perfmon_get_stats();
