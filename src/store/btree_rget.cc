// The row handler of range reads: loading each entry's row before its turn, then in traversal order the index
// checks, the transforms and the accumulator, with query errors stored as the read's result.

#include "store/btree_rget.hpp"

#include <string.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/errors.hpp"
#include "core/concurrency/interruptor.hpp"
#include "datum/configured_limits.hpp"
#include "datum/datum.hpp"
#include "datum/error.hpp"
#include "datum/secondary_key_value.hpp"
#include "query/append.hpp"
#include "query/terminal.hpp"
#include "query/val.hpp"
#include "runtime/work_counts.hpp"
#include "store/lazy_btree_val.hpp"

namespace {

const char *const SAMPLER_DESCRIPTION = "Range traversal doc evaluation.";

continue_bool_t from_ql(ql::continue_bool_t cb) {
  return cb == ql::continue_bool_t::ABORT ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
}

std::string_view key_bytes(const store_key_t &key) {
  return std::string_view(reinterpret_cast<const char *>(key.contents()), static_cast<size_t>(key.size()));
}

// Byte-wise over the shorter length, as memcmp orders keys.
int compare_prefix(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  return n == 0 ? 0 : memcmp(a.data(), b.data(), n);
}

}  // namespace

rget_job_t::rget_job_t(ql::env_t *_env, const ql::batchspec_t &batchspec,
                       const std::vector<ql::transform_spec_t> &transforms,
                       const std::optional<ql::terminal_spec_t> &terminal, region_t region, store_key_t start_key,
                       sorting_t _sorting, require_sindex_val_t keep_sindex_values)
    : env(_env), sorting(_sorting) {
  for (const ql::transform_spec_t &spec : transforms) transformers.push_back(ql::new_transform_op(spec));
  guarantee(transformers.size() == transforms.size());
  accumulator = terminal.has_value() ? ql::new_terminal_acc(*terminal)
                                     : ql::new_append_acc(std::move(region), std::move(start_key), sorting, batchspec,
                                                          keep_sindex_values);
}

rget_sindex_data_t::rget_sindex_data_t(const key_range_t *_primary_key_range, const ql::datumspec_t *_datumspec,
                                       key_range_t *_active_range, quql_version_t _func_quql_version,
                                       counted_t<const ql::func_t> _func, bool _multi)
    : primary_key_range(_primary_key_range),
      datumspec(_datumspec),
      active_range(_active_range),
      func_quql_version(_func_quql_version),
      func(std::move(_func)),
      multi(_multi) {
  datumspec->visit(
      [&](const ql::datum_range_t &range) {
        trunc_left = range.left_index_key(func_quql_version);
        trunc_right = range.right_index_key(func_quql_version);
      },
      [](const ql::datumspec_t::values_t &) {});
}

// The entry's index value on first use: read from the key where the key holds it whole, else the function's value,
// or for a multi index the element of it that the entry's tag names.
class rget_row_handler_t::sindex_value_t {
 public:
  // parts are the entry's key taken apart; the handler gives the environment the function runs in.
  sindex_value_t(const rget_sindex_data_t *sindex, rget_row_handler_t *handler, const ql::datum_t *row,
                 const ql::secondary_key_views_t *parts)
      : sindex_(sindex), handler_(handler), row_(row), parts_(parts) {}

  ql::datum_t get() {
    if (sindex_ == nullptr)
      return ql::datum_t();
    if (cache_.has())
      return cache_;
    if (std::optional<ql::datum_t> whole = ql::secondary_key_value(*parts_, sindex_->func_quql_version)) {
      cache_ = std::move(*whole);
    } else {
      cache_ = sindex_->func->call(handler_->sindex_env(), *row_, ql::NO_FLAGS)->as_datum();
      if (sindex_->multi && cache_.get_type() == ql::datum_t::R_ARRAY) {
        const std::optional<uint64_t> tag = parts_->tag_num;
        guarantee(tag.has_value());
        cache_ = cache_.get(*tag, ql::NOTHROW);
        guarantee(cache_.has());
      }
    }
    return cache_;
  }

 private:
  const rget_sindex_data_t *sindex_;
  rget_row_handler_t *handler_;
  const ql::datum_t *row_;
  const ql::secondary_key_views_t *parts_;
  ql::datum_t cache_;
};

rget_row_handler_t::rget_row_handler_t(rget_read_response_t *response, btree_slice_t *slice, rget_job_t &&job,
                                       std::optional<rget_sindex_data_t> &&sindex)
    : response_(response),
      slice_(slice),
      job_(std::move(job)),
      sindex_(std::move(sindex)),
      batch_filled_(false),
      disabler_(job_.env->trace),
      sampler_(SAMPLER_DESCRIPTION, job_.env->trace),
      interrupted_(false),
      keys_read_(0) {}

rget_row_handler_t::~rget_row_handler_t() {
  if (keys_read_ > 0)
    slice_->stats.record_key_read(keys_read_);
  // The next read's first row takes the group back, without the rows.
  if (!groups_.empty()) {
    ql::group_map_t::node_type group = groups_.extract(groups_.begin());
    group.mapped().clear();
    ql::keep_emptied_group(std::move(group));
  }
}

ql::env_t *rget_row_handler_t::sindex_env() {
  if (sindex_env_ == nullptr) {
    sindex_env_ = std::make_unique<ql::env_t>(job_.env->interruptor, ql::return_empty_normal_batches_t::NO,
                                              sindex_->func_quql_version);
  }
  return sindex_env_.get();
}

bool rget_row_handler_t::loads_rows() const {
  return job_.accumulator->uses_row_values() || !job_.transformers.empty() || sindex_.has_value();
}

bool rget_row_handler_t::entry_may_wait(scoped_key_value_t *keyvalue) {
  if (!loads_rows() || peeks_at_next_entry())
    return false;
  row_at_hand_ = load_row_datum_at_once(keyvalue->expose_buf(), keyvalue->value());
  return !row_at_hand_.has_value();
}

bool rget_row_handler_t::peeks_at_next_entry() const {
  return batch_filled_ && !pending_truncated_secondary_.has_value();
}

continue_bool_t rget_row_handler_t::stop_before(const store_key_t &key) {
  // An entry came before this one in the scan's order, so the key has a neighbour on that side.
  store_key_t stop = key;
  const bool moved = job_.sorting == sorting_t::DESCENDING ? stop.increment() : stop.decrement();
  guarantee(moved);
  job_.accumulator->stop_at_key(stop);
  return continue_bool_t::ABORT;
}

bool rget_row_handler_t::has_error() const { return std::holds_alternative<ql::exc_t>(response_->result.as_variant()); }

void rget_row_handler_t::store_error(const ql::exc_t &e) { response_->result = e; }

continue_bool_t rget_row_handler_t::handle_entry(scoped_key_value_t &&keyvalue, uint64_t copies,
                                                 std::optional<std::string_view> skey_left,
                                                 const concurrent_traversal_turn_signal_t &turn) {
  sampler_.end_sample();
  std::optional<ql::datum_t> row_at_hand = std::exchange(row_at_hand_, std::nullopt);
  if (has_error())
    return continue_bool_t::ABORT;

  const store_key_t key(keyvalue.key());
  // For an index read, the parts of the entry's key, viewed in place.
  ql::secondary_key_views_t parts;
  if (sindex_.has_value()) {
    parts = ql::datum_t::view_secondary_key(key_bytes(key));
    if (!sindex_->primary_key_range->contains_key(reinterpret_cast<const uint8_t *>(parts.primary.data()),
                                                  static_cast<int>(parts.primary.size())))
      return continue_bool_t::CONTINUE;
  }

  ql::datum_t row;
  // The entry after the one that filled the batch is only looked at, in its turn.
  if (!peeks_at_next_entry()) {
    ++keys_read_;
    work_counts::add(work_counts::count_t::rows_visited);
    // Loaded before the turn, so that the reads of several entries overlap; a count never loads a document.
    if (row_at_hand.has_value()) {
      row = std::move(*row_at_hand);
    } else if (loads_rows()) {
      row = load_row_datum(keyvalue.expose_buf(), keyvalue.value());
    }
  }
  keyvalue.reset();

  // Once some entry has ended the traversal, the entries still waiting for their turn stop here.
  try {
    turn.wait_or_fail();
  } catch (const interrupted_exc_t &) {
    return continue_bool_t::ABORT;
  }
  if (job_.env->interruptor != nullptr && job_.env->interruptor->is_pulsed()) {
    interrupted_ = true;
    return continue_bool_t::ABORT;
  }
  // The turns come in the scan's order, so the first entry whose turn comes after the batch filled is the next one.
  if (peeks_at_next_entry())
    return stop_before(key);

  try {
    bool cut = false;
    std::string_view cut_secondary;
    sindex_value_t sindex_value(sindex_.has_value() ? &*sindex_ : nullptr, this, &row, &parts);
    if (sindex_.has_value()) {
      const std::string_view secondary = parts.secondary;
      cut = secondary.size() >= ql::datum_t::max_trunc_size();
      cut_secondary = secondary.substr(0, ql::datum_t::max_trunc_size());
      if (pending_truncated_secondary_.has_value() && *pending_truncated_secondary_ != cut_secondary) {
        store_key_t stop(job_.sorting == sorting_t::DESCENDING ? *pending_truncated_secondary_
                                                               : std::string(cut_secondary));
        stop.decrement();
        job_.accumulator->stop_at_key(stop);
        return continue_bool_t::ABORT;
      }
      narrow_active_range(key);
      copies = sindex_copies(cut_secondary, secondary, copies, skey_left, &sindex_value);
      if (copies == 0)
        return continue_bool_t::CONTINUE;
    }

    ql::group_map_t &groups = entry_groups(copies, row);
    const ql::sindex_val_t get_sindex_val = [&sindex_value]() { return sindex_value.get(); };
    for (const std::unique_ptr<ql::op_t> &op : job_.transformers) op->apply(job_.env, &groups, get_sindex_val);
    continue_bool_t answer = from_ql(job_.accumulator->accumulate(job_.env, &groups, key, get_sindex_val));
    // The rows are the accumulator's now; the group's memory stays for the next entry.
    for (auto &[group_key, rows] : groups) rows.clear();

    // The batch is full, but the scan goes on to the next entry's key. A batch never ends between two entries of
    // one cut value: the next read could not start between them.
    if (answer == continue_bool_t::ABORT) {
      if (cut)
        pending_truncated_secondary_ = std::string(cut_secondary);
      batch_filled_ = true;
      answer = continue_bool_t::CONTINUE;
    }
    return answer;
  } catch (const ql::exc_t &e) {
    store_error(e);
    return continue_bool_t::ABORT;
  } catch (const ql::datum_exc_t &e) {
    store_error(ql::exc_t(e, ql::backtrace_id_t::empty()));
    return continue_bool_t::ABORT;
  } catch (const interrupted_exc_t &) {
    interrupted_ = true;
    return continue_bool_t::ABORT;
  }
}

ql::group_map_t &rget_row_handler_t::entry_groups(uint64_t copies, const ql::datum_t &row) {
  if (groups_.size() != 1 || groups_.begin()->first.has()) {
    groups_.clear();
    ql::group_map_t::node_type group = ql::take_emptied_group();
    if (group.empty()) {
      groups_.emplace(ql::datum_t(), std::vector<ql::datum_t>());
    } else {
      group.key() = ql::datum_t();
      group.mapped().clear();
      groups_.insert(std::move(group));
    }
  }
  groups_.begin()->second.assign(copies, row);
  return groups_;
}

void rget_row_handler_t::narrow_active_range(const store_key_t &key) {
  key_range_t *active = sindex_->active_range;
  if (job_.sorting == sorting_t::DESCENDING) {
    if (active->right.unbounded || key < active->right.key())
      active->right = key_range_t::right_bound_t(key);
  } else if (active->left < key) {
    active->left = key;
    active->left.increment();
  }
}

uint64_t rget_row_handler_t::sindex_copies(std::string_view cut_secondary, std::string_view secondary, uint64_t copies,
                                           std::optional<std::string_view> skey_left, sindex_value_t *value) {
  const size_t trunc_size = ql::datum_t::max_trunc_size();
  return sindex_->datumspec->visit(
      [&](const ql::datum_range_t &range) -> uint64_t {
        const std::string_view left = key_bytes(sindex_->trunc_left);
        const std::string_view right = key_bytes(sindex_->trunc_right);
        if (left.size() == trunc_size || range.left_bound_type == key_range_t::open) {
          const int cmp = compare_prefix(cut_secondary, left);
          if (cut_secondary.size() < left.size())
            guarantee(cmp != 0);
          guarantee(cmp >= 0);
          if (cmp == 0 && cut_secondary.size() == left.size())
            return sindex_->datumspec->copies_of(value->get());
        }
        if (right.size() == trunc_size || range.right_bound_type == key_range_t::open) {
          const int cmp = compare_prefix(cut_secondary, right);
          if (cut_secondary.size() > right.size())
            guarantee(cmp != 0);
          guarantee(cmp <= 0);
          if (cmp == 0 && cut_secondary.size() == right.size())
            return sindex_->datumspec->copies_of(value->get());
        }
        return copies;
      },
      [&](const ql::datumspec_t::values_t &values) -> uint64_t {
        guarantee(skey_left);
        if (secondary.size() < trunc_size && skey_left->size() < trunc_size)
          return secondary == *skey_left ? copies : 0;
        const auto it = values.find(value->get());
        return it == values.end() ? 0 : it->second;
      });
}

void rget_row_handler_t::finish(continue_bool_t last_cb) {
  job_.accumulator->finish(
      last_cb == continue_bool_t::ABORT ? ql::continue_bool_t::ABORT : ql::continue_bool_t::CONTINUE,
      &response_->result);
}
