// The collection tree and its gathering: a collection's context holds its mutex and one child context per member;
// its value is an object built from the members' values in member order.

#include "perfmon/core.hpp"

#include <exception>
#include <memory>
#include <optional>

#include "core/concurrency/pmap.hpp"
#include "datum/datum_builder.hpp"
#include "perfmon/process_count.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {

// Gathers the counters in three passes over the tree: begin_stats makes the contexts, visit_stats
// fills them on each event-loop thread, and end_stats turns them into values and frees them.
// Contexts are matched to members by position alone, so a member list must stay unchanged from the
// first pass to the last. Each collection's context therefore holds that collection's mutex, which
// add and remove also need. Memberships call those two from their constructor and destructor, so
// creating or destroying one waits for a gathering in progress.
struct collection_stats_t {
  explicit collection_stats_t(cross_thread_mutex_t *mutex) : lock(mutex) {}
  cross_thread_mutex_t::acq_t lock;
  std::vector<void *> contexts;
};

// Inside a coroutine: moves it to the collection's home thread for the lifetime of the object and back after.
class on_home_thread_t {
 public:
  explicit on_home_thread_t(threadnum_t home) {
    if (coro_t::self() != nullptr)
      mover_.emplace(home);
  }

 private:
  std::optional<on_thread_t> mover_;
};

}  // namespace

perfmon_collection_t::perfmon_collection_t() : constituents_access_(true) {}

perfmon_collection_t::perfmon_collection_t(threadnum_t home) : home_thread_mixin_t(home), constituents_access_(true) {}

void *perfmon_collection_t::begin_stats() {
  // Constructing the context acquires the mutex, so this comes before the member list is read.
  auto stats = std::make_unique<collection_stats_t>(&constituents_access_);
  stats->contexts.reserve(constituents_.size());
  for (perfmon_membership_t *m = constituents_.head(); m != nullptr; m = constituents_.next(m)) {
    stats->contexts.push_back(m->get_perfmon()->begin_stats());
  }
  // Ownership passes to the caller as a bare pointer until end_stats takes it back.
  return stats.release();
}

// Only reads the list and the context vector, so several threads can walk them at once; the third
// member gets contexts[2] on each of them.
void perfmon_collection_t::visit_stats(void *context) {
  collection_stats_t *stats = static_cast<collection_stats_t *>(context);
  size_t i = 0;
  for (perfmon_membership_t *m = constituents_.head(); m != nullptr; m = constituents_.next(m), ++i) {
    m->get_perfmon()->visit_stats(stats->contexts[i]);
  }
}

ql::datum_t perfmon_collection_t::end_stats(void *context) {
  // Frees the context, and with it the mutex, on return and on the rethrow alike.
  std::unique_ptr<collection_stats_t> stats(static_cast<collection_stats_t *>(context));
  ql::object_builder_t builder;
  // Every member's context is ended even after one failed, so that nested collections release their mutexes; the
  // first error then ends the gathering.
  std::exception_ptr error;
  size_t i = 0;
  for (perfmon_membership_t *m = constituents_.head(); m != nullptr; m = constituents_.next(m), ++i) {
    ql::datum_t value;
    try {
      value = m->get_perfmon()->end_stats(stats->contexts[i]);
    } catch (...) {
      if (error == nullptr)
        error = std::current_exception();
      // The loop header still advances m and i together, so later members keep their own contexts.
      continue;
    }
    if (error != nullptr)
      continue;
    // A spliced value must be an object. Fields share one namespace and later ones win: if a
    // spliced member yields "x" and a later member is named "x", the later value stays.
    if (m->splice()) {
      for (size_t j = 0; j < value.obj_size(); ++j) {
        ql::datum_t::pair_t pair = value.get_pair(j);
        builder.overwrite(pair.first, std::move(pair.second));
      }
    } else {
      builder.overwrite(m->get_name().c_str(), std::move(value));
    }
  }
  if (error != nullptr)
    std::rethrow_exception(error);
  return std::move(builder).to_datum();
}

void perfmon_collection_t::add(perfmon_membership_t *membership) {
  // Declared before the lock, so the mutex is released on the home thread before the coroutine
  // moves back.
  on_home_thread_t mover(home_thread());
  cross_thread_mutex_t::acq_t lock(&constituents_access_);
  constituents_.push_back(membership);
}

void perfmon_collection_t::remove(perfmon_membership_t *membership) {
  on_home_thread_t mover(home_thread());
  cross_thread_mutex_t::acq_t lock(&constituents_access_);
  constituents_.remove(membership);
}

perfmon_membership_t::perfmon_membership_t(perfmon_collection_t *parent, perfmon_t *perfmon, const char *name,
                                           bool own_the_perfmon)
    : perfmon_membership_t(parent, perfmon, std::string(name != nullptr ? name : ""), own_the_perfmon) {}

perfmon_membership_t::perfmon_membership_t(perfmon_collection_t *parent, perfmon_t *perfmon, std::string name,
                                           bool own_the_perfmon)
    : name_(std::move(name)), parent_(parent), perfmon_(perfmon), own_the_perfmon_(own_the_perfmon) {
  // Comes last, because a gathering may use the membership as soon as it is in the list.
  parent_->add(this);
}

perfmon_membership_t::~perfmon_membership_t() {
  // Must precede the delete: it waits until no gathering still uses the perfmon.
  parent_->remove(this);
  if (own_the_perfmon_)
    delete perfmon_;
}

perfmon_multi_membership_t::perfmon_multi_membership_t(
    perfmon_collection_t *collection, const std::vector<std::pair<perfmon_t *, std::string>> &members) {
  memberships_.reserve(members.size());
  for (const auto &member : members) {
    // Allocated one by one because the collection's intrusive list links the membership objects
    // themselves, which must not move.
    memberships_.push_back(new perfmon_membership_t(collection, member.first, member.second));
  }
}

perfmon_multi_membership_t::~perfmon_multi_membership_t() {
  for (perfmon_membership_t *membership : memberships_) delete membership;
}

perfmon_collection_t *get_global_perfmon_collection() {
  // Being local to the function, it is ready for static constructors in other source files,
  // whatever order those run in.
  static perfmon_collection_t root(0);
  return &root;
}

namespace {

// The runtime counts its coroutines itself (it sits below the counters); these report them from start-up on.
struct coroutine_counts_t {
  coroutine_counts_t()
      : active(&coro_t::active_count),
        allocated(&coro_t::allocated_count),
        active_membership(get_global_perfmon_collection(), &active, "active_coroutines"),
        allocated_membership(get_global_perfmon_collection(), &allocated, "allocated_coroutines") {}

  perfmon_process_count_t active;
  perfmon_process_count_t allocated;
  // Declared after the counts they point to, so the memberships leave the root before the counts
  // are destroyed.
  perfmon_membership_t active_membership;
  perfmon_membership_t allocated_membership;
};

// Its constructor completes the root first, so at exit the root is destroyed after it, as
// memberships require.
coroutine_counts_t coroutine_counts;

}  // namespace

ql::datum_t perfmon_get_stats() {
  perfmon_collection_t *root = get_global_perfmon_collection();
  void *context = root->begin_stats();
  pmap(get_thread_count(), [root, context](int64_t thread) {
    on_thread_t mover(static_cast<threadnum_t>(thread));
    root->visit_stats(context);
  });
  // Runs after pmap has returned, when each thread has recorded its part; the context is freed
  // here.
  return root->end_stats(context);
}
