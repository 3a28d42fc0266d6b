// Collecting a stream into arrays, ordering sorted reads across shards.
#include "query/to_array.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "datum/memory_limit.hpp"
#include "query/env.hpp"
#include "query/row_pacer.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Items of one secondary-index substream in index order: by value, equal values by primary key. Every comparison
// counts as a row to the pacer, since a large batch takes long to sort; the pacer is shared by the copies that the
// sort makes of the comparator.
class sindex_order_t {
 public:
  // The pacer is held by pointer and is not owned, so it must outlive the sort.
  sindex_order_t(sorting_t sorting, row_pacer_t *pacer) : sorting_(sorting), pacer_(pacer) {}

  bool operator()(const rget_item_t &l, const rget_item_t &r) const {
    pacer_->note_rows();
    r_sanity_check(l.sindex_key.has() && r.sindex_key.has());
    int c = l.sindex_key.cmp(r.sindex_key);
    if (c == 0)
      c = datum_t::index_key_primary(l.key).compare(datum_t::index_key_primary(r.key));
    // The sign is turned for a descending read, which reverses the primary-key tie-break along
    // with the value: two items of value 5 with keys a and b come out as a, b ascending and b, a
    // descending. Identical items give false either way, as the sort requires of its comparator.
    return sorting_ == sorting_t::DESCENDING ? c > 0 : c < 0;
  }

 private:
  sorting_t sorting_;
  row_pacer_t *pacer_;
};

// Whether `a` goes out before `b`: the smaller first, the greater for a descending read.
bool goes_before(const rget_item_t &a, const rget_item_t &b, bool is_sindex, sorting_t sorting) {
  // For an index read only the index value counts here, not the primary key. Items with equal
  // values in two runs go before neither, and the merge then settles their order by run.
  const int c = is_sindex ? a.sindex_key.cmp(b.sindex_key) : (a.key < b.key ? -1 : (b.key < a.key ? 1 : 0));
  return sorting == sorting_t::DESCENDING ? c > 0 : c < 0;
}

void check_read_to_end(const std::pair<const region_t, keyed_stream_t> &pair) {
  const store_key_t &store_key_max = store_key_t::max();
  const store_key_t &store_key_min = store_key_t::min();
  // The array has to hold the whole read, so each substream must have stopped at one end of the
  // key space. A last key in between would mean that rows are still to come.
  r_sanity_check(pair.second.last_key == store_key_max || pair.second.last_key == store_key_min);
}

// The shards' substreams of one group as one sequence in the read's order.
void merge_sorted(env_t *env, stream_t *stream, sorting_t sorting, std::vector<datum_t> *target) {
  row_pacer_t pacer(env->interruptor);
  // Stays unset until a substream with rows is met, because an empty one has no item that tells
  // which ordering applies. Those with rows must agree, since one comparison serves the whole
  // merge.
  std::optional<bool> is_sindex_sort;
  std::vector<std::pair<raw_stream_t::iterator, raw_stream_t::iterator>> runs;
  for (auto &pair : stream->substreams) {
    raw_stream_t &items = pair.second.stream;
    if (!items.empty()) {
      const bool is_sindex = items.front().sindex_key.has();
      if (!is_sindex_sort)
        is_sindex_sort = is_sindex;
      r_sanity_check(*is_sindex_sort == is_sindex);
      // Primary-key runs are not sorted here, so they must arrive in the read's order already.
      if (is_sindex)
        std::stable_sort(items.begin(), items.end(), sindex_order_t(sorting, &pacer));
    }
    check_read_to_end(pair);
    // The runs are iterators into the substreams' own vectors, which therefore must not change
    // size until the merge ends.
    runs.emplace_back(items.begin(), items.end());
  }
  const bool is_sindex = is_sindex_sort.value_or(false);
  for (;;) {
    std::pair<raw_stream_t::iterator, raw_stream_t::iterator> *pick = nullptr;
    for (auto &run : runs) {
      // The strict comparison keeps the earlier run on a tie. Ascending runs [1, 4] and [2, 3]
      // give 1, 2, 3, 4.
      if (run.first != run.second && (pick == nullptr || goes_before(*run.first, *pick->first, is_sindex, sorting)))
        pick = &run;
    }
    if (pick == nullptr)
      return;
    pacer.note_rows();
    target->push_back(std::move(pick->first->data));
    ++pick->first;
  }
}

}  // namespace

void to_array_t::add_to_size(env_t *env, uint64_t n, bool grouped) {
  // The count spans all groups: with a limit of 100, a group of 60 rows followed by one of 50
  // fails at 110, although neither is over the limit alone.
  const uint64_t total = size + n;
  size = static_cast<uint32_t>(total);
  const size_t limit = env->limits.array_size_limit();
  if (total > limit) {
    raise_exc(base_exc_t::RESOURCE_LIMIT, "", __FILE__, __LINE__,
              grouped ? strprintf("Grouped data over size limit `%zu`.  Try putting a reduction (like `.reduce` or "
                                  "`.count`) on the end.",
                                  limit)
                      : strprintf("Array over size limit `%zu`.", limit),
              backtrace_id_t::empty());
  }
}

void to_array_t::accumulate_batch(env_t *env, group_map_t *input) {
  for (auto &[key, rows] : *input) {
    std::vector<datum_t> &target = groups[key];
    // Ungrouped rows are a single entry under the unset key, so several entries or a set key mean
    // grouped data. The flag only selects the wording of the error.
    add_to_size(env, rows.size(), input->size() > 1 || key.has());
    check_growth(target, rows.size());
    target.insert(target.end(), rows.begin(), rows.end());
  }
  input->clear();
}

void to_array_t::add_shard_result(env_t *env, shard_result_t *res, sorting_t sorting) {
  auto *streams = res == nullptr ? nullptr : std::get_if<grouped_t<stream_t>>(&res->as_variant());
  r_sanity_check(streams);
  for (auto &[key, stream] : streams->m) {
    std::vector<datum_t> &target = groups[key];
    // Counting across the substreams first lets both checks see the whole group before a row is
    // moved.
    uint64_t n = 0;
    for (const auto &pair : stream.substreams) n += pair.second.stream.size();
    add_to_size(env, n, streams->m.size() > 1 || key.has());
    check_growth(target, n);
    if (sorting == sorting_t::UNORDERED) {
      for (auto &pair : stream.substreams) {
        check_read_to_end(pair);
        for (rget_item_t &item : pair.second.stream) target.push_back(std::move(item.data));
      }
    } else {
      merge_sorted(env, &stream, sorting, &target);
    }
  }
}

std::unique_ptr<val_t> to_array_t::finish_value(backtrace_id_t bt, bool is_grouped, const configured_limits_t &limits) {
  if (is_grouped) {
    counted_t<grouped_data_t> data = make_counted<grouped_data_t>();
    // The rows are moved out of `groups`, so the accumulator has nothing left to give after this
    // call.
    for (auto &[key, rows] : groups) data->m.emplace(key, datum_t(std::move(rows), limits));
    return std::make_unique<val_t>(std::move(data), bt);
  }
  // An ungrouped stream without rows may never have created an entry; its result is an empty
  // array, not an error.
  if (groups.empty())
    return std::make_unique<val_t>(datum_t::empty_array(), bt);
  r_sanity_check(groups.size() == 1 && !groups.begin()->first.has());
  return std::make_unique<val_t>(datum_t(std::move(groups.begin()->second), limits), bt);
}

std::unique_ptr<eager_acc_t> new_to_array_acc() { return std::make_unique<to_array_t>(); }

}  // namespace ql
