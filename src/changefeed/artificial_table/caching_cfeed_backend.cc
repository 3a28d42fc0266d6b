// The caching changefeed machinery of system tables: the last rows sent, the marks of what may have changed, and
// the loop that re-reads what is marked and sends the differences.
#include "changefeed/artificial_table/caching_cfeed_backend.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "datum/datumspec.hpp"
#include "query/batchspec.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "runtime/coroutines.hpp"

// Two parties use this state: the run coroutine and get_initial_values, called for a new
// changefeed. Both go through apply_changes under the write lock, so only one of them compares and
// replaces old_values_ at a time. The marks are set without that lock.
class caching_cfeed_artificial_table_backend_t::caching_machinery_t
    : public cfeed_artificial_table_backend_t::machinery_t {
 public:
  explicit caching_machinery_t(caching_cfeed_artificial_table_backend_t *parent) : parent_(parent) {
    // The backend reaches its machinery through this one pointer, so a second machinery may not
    // exist beside the first.
    guarantee(parent_->caching_machinery_ == nullptr);
    parent_->caching_machinery_ = this;
    // The drainer lock travels with the coroutine, so the members outlive run.
    coro_t::spawn_sometime([this, keepalive = drainer_.lock()]() { run(keepalive); });
  }

  ~caching_machinery_t() override {
    guarantee(parent_->caching_machinery_ == this);
    // The pointer goes first, so that marks made during the drain find no machinery. The drain
    // then waits for run, whose last act is a call to the parent's set_notifications; the parent
    // must therefore still be whole here.
    parent_->caching_machinery_ = nullptr;
    drainer_.drain();
  }

  // Pulsed after the first successful read of the table.
  const signal_t *ready() const { return &ready_; }

  bool get_initial_values(const rwlock_acq_t *lock, std::vector<ql::datum_t> *rows_out,
                          const signal_t *interruptor) override {
    guarantee(lock->lock() == this->lock());
    // Pending marks are applied first: the older subscriptions get those differences, and the new
    // one starts from the rows that result. Without this it would start from stale rows and then
    // receive changes that predate it.
    if (!apply_changes(lock, interruptor))
      return false;
    rows_out->clear();
    for (const auto &pair : old_values_) rows_out->push_back(pair.second);
    return true;
  }

  void notify_row(const ql::datum_t &key) {
    // A whole-table read is already due and covers this row, and whoever asked for it has done the
    // waking.
    if (dirtiness_ != dirtiness_t::NONE)
      return;
    dirty_keys_.insert(key);
    wake();
  }

  void notify_all() {
    // Only NONE is raised. A pending ALL_AND_STOP stays, or the stop it carries would be lost.
    if (dirtiness_ == dirtiness_t::NONE)
      dirtiness_ = dirtiness_t::ALL;
    wake();
  }

  void notify_break() {
    dirtiness_ = dirtiness_t::ALL_AND_STOP;
    wake();
  }

 private:
  // What must be read again: the dirty keys (NONE), every row (ALL), every row with the subscriptions ended.
  enum class dirtiness_t { NONE = 0, ALL = 1, ALL_AND_STOP = 2 };

  // waker_ is null while run is not in sleep_until_woken. Nothing is lost then, since run looks at
  // the marks before it sleeps. Several marks may come before the coroutine resumes, hence the
  // test for an earlier pulse.
  void wake() {
    if (waker_ != nullptr && !waker_->is_pulsed())
      waker_->pulse();
  }

  void run(auto_drainer_t::lock_t keepalive) {
    // Notifications start before the first read, so a change made during that read is marked and
    // not missed.
    parent_->set_notifications(true);
    const signal_t *interruptor = keepalive.get_drain_signal();
    try {
      for (;;) {
        bool ok;
        {
          // The lock is held for one pass and released before either sleep, so that new
          // changefeeds can get in.
          rwlock_acq_t acq(lock(), access_t::write, interruptor);
          ok = apply_changes(&acq, interruptor);
        }
        if (!ok) {
          send_all_stop();
          // apply_changes has left at least ALL marked, so the next pass reads the whole table. A
          // new mark does not shorten this pause, as waker_ is null.
          sleep_interruptible(1000, interruptor);
          continue;
        }
        if (!ready_.is_pulsed())
          ready_.pulse();
        // A read can wait, and marks may arrive meanwhile; in that case the next pass starts at
        // once.
        if (dirtiness_ == dirtiness_t::NONE && dirty_keys_.empty())
          sleep_until_woken(interruptor);
      }
    } catch (const interrupted_exc_t &) {
      // The machinery is going.
    }
    parent_->set_notifications(false);
  }

  void sleep_until_woken(const signal_t *interruptor) {
    cond_t waker;
    // The condition lives on this stack frame, so waker_ must be cleared on both ways out, or a
    // later mark would pulse a dead object.
    waker_ = &waker;
    try {
      wait_interruptible(&waker, interruptor);
    } catch (const interrupted_exc_t &) {
      waker_ = nullptr;
      throw;
    }
    waker_ = nullptr;
  }

  // Re-reads what is marked and sends the differences; false when a read failed. After a failure the whole table
  // is read again (with the stop that was due), so that what the failed read would have found is not lost, also
  // when the failed read was a new changefeed's.
  bool apply_changes(const rwlock_acq_t *lock, const signal_t *interruptor) {
    std::set<ql::datum_t> keys;
    // The marks are taken before the read begins. A row marked again while it is being read stays
    // in dirty_keys_ for the next pass; clearing the marks afterwards would drop it.
    keys.swap(dirty_keys_);
    const dirtiness_t dirtiness = dirtiness_;
    dirtiness_ = dirtiness_t::NONE;
    bool ok = true;
    if (dirtiness != dirtiness_t::NONE) {
      ok = diff_table(dirtiness == dirtiness_t::ALL_AND_STOP, lock, interruptor);
    } else {
      for (const ql::datum_t &key : keys) {
        if (!(ok = diff_row(key, lock, interruptor)))
          break;
      }
    }
    if (!ok) {
      // Combines marks that came during the read, the work that failed, and ALL as the minimum. A
      // failed single-row read gives max(NONE, NONE, ALL) = ALL, which also covers the keys after
      // the break; a failed ALL_AND_STOP keeps its stop.
      dirtiness_ = std::max({dirtiness_, dirtiness, dirtiness_t::ALL});
      // When the failed read was made for a new changefeed, run may be asleep and has to retry.
      wake();
    }
    return ok;
  }

  bool diff_table(bool stop, const rwlock_acq_t *lock, const signal_t *interruptor) {
    std::map<store_key_t, ql::datum_t> new_values;
    {
      counted_t<ql::datum_stream_t> stream;
      admin_err_t error;
      if (!parent_->read_all_rows_as_stream(ql::backtrace_id_t::empty(), ql::datumspec_t(ql::datum_range_t::universe()),
                                            sorting_t::UNORDERED, interruptor, &stream, &error))
        return false;
      guarantee(stream->cfeed_type() == ql::feed_type_t::not_feed);
      ql::env_t env(interruptor, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
      std::vector<ql::datum_t> rows = stream->next_batch(&env, ql::batchspec_t::all());
      guarantee(stream->is_exhausted(), "We expect ql::batchspec_t::all() to read the entire stream");
      const datum_string_t pkey_name(parent_->get_primary_key_name());
      for (ql::datum_t &row : rows) {
        const ql::datum_t key = row.get_field(pkey_name, ql::NOTHROW);
        guarantee(key.has());
        // Rows are keyed by their printed primary key, the same form diff_row uses, so both find
        // the same entry. Two rows with one key would end the process at the check below.
        const bool inserted = new_values.emplace(store_key_t(key.print_primary()), std::move(row)).second;
        guarantee(inserted);
      }
    }
    // The subscriptions end without seeing differences; the rows just read become the base for
    // later ones.
    if (stop) {
      send_all_stop();
    } else {
      auto old_it = old_values_.begin();
      auto new_it = new_values.begin();
      // Both maps are sorted by key, so one parallel walk finds every difference. With old keys a,
      // b and new keys b, c: a is sent as removed, b is compared by value, c is sent as added.
      while (old_it != old_values_.end() || new_it != new_values.end()) {
        if (new_it != new_values.end() && (old_it == old_values_.end() || new_it->first < old_it->first)) {
          send_all_change(lock, new_it->first, ql::datum_t(), new_it->second);
          ++new_it;
        } else if (new_it == new_values.end() || old_it->first < new_it->first) {
          send_all_change(lock, old_it->first, old_it->second, ql::datum_t());
          ++old_it;
        } else {
          guarantee(old_it->first == new_it->first);
          if (old_it->second != new_it->second)
            send_all_change(lock, old_it->first, old_it->second, new_it->second);
          ++old_it;
          ++new_it;
        }
      }
    }
    old_values_ = std::move(new_values);
    return true;
  }

  bool diff_row(const ql::datum_t &key, const rwlock_acq_t *lock, const signal_t *interruptor) {
    ql::datum_t new_row;
    admin_err_t error;
    if (!parent_->read_row(key, interruptor, &new_row, &error))
      return false;
    const store_key_t store_key(key.print_primary());
    // The old row is copied out before the map is touched, because the erase or assignment below
    // destroys the stored one.
    ql::datum_t old_row;
    auto it = old_values_.find(store_key);
    if (it != old_values_.end())
      old_row = it->second;
    if (!new_row.has()) {
      if (it != old_values_.end())
        old_values_.erase(it);
    } else {
      old_values_[store_key] = new_row;
    }
    // A row missing on both sides, such as one added and deleted between two reads, sends nothing,
    // and neither does an unchanged one.
    if (old_row.has() != new_row.has() || (old_row.has() && old_row != new_row))
      send_all_change(lock, store_key, old_row, new_row);
    return true;
  }

  cond_t ready_;
  // The first pass thus only loads the rows, instead of sending each one as an addition.
  dirtiness_t dirtiness_ = dirtiness_t::ALL_AND_STOP;
  std::set<ql::datum_t> dirty_keys_;
  cond_t *waker_ = nullptr;
  caching_cfeed_artificial_table_backend_t *const parent_;
  std::map<store_key_t, ql::datum_t> old_values_;
  auto_drainer_t drainer_;
};

std::unique_ptr<cfeed_artificial_table_backend_t::machinery_t>
caching_cfeed_artificial_table_backend_t::construct_changefeed_machinery(const signal_t *interruptor) {
  auto machinery = std::make_unique<caching_machinery_t>(this);
  // Returns after the first successful read; while reads fail, run keeps retrying and this waits
  // on. If interrupted, the exception destroys the machinery, which drains its coroutine.
  wait_interruptible(machinery->ready(), interruptor);
  return machinery;
}

void caching_cfeed_artificial_table_backend_t::notify_row(const ql::datum_t &primary_key) {
  guarantee(get_thread_id() == home_thread());
  guarantee(primary_key.has());
  if (caching_machinery_ != nullptr)
    caching_machinery_->notify_row(primary_key);
}

void caching_cfeed_artificial_table_backend_t::notify_all() {
  guarantee(get_thread_id() == home_thread());
  if (caching_machinery_ != nullptr)
    caching_machinery_->notify_all();
}

void caching_cfeed_artificial_table_backend_t::notify_break() {
  guarantee(get_thread_id() == home_thread());
  if (caching_machinery_ != nullptr)
    caching_machinery_->notify_break();
}
