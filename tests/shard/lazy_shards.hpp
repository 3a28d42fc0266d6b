#pragma once
// A table in memory behind a query interface, for the tests of lazy table reads: its shard regions (key ranges
// crossed with hash ranges), its rows and its secondary indexes (each the value of one field, or for a multi index
// every element of that field's array). Every range read is cut for each shard, run there as a store runs it and the
// answers merged: the rows of the shard's region from the read's resume key on, in the read's order, through the
// transforms into the read's accumulator until the batch is full; an index read walks the index keys of the shard's
// rows, takes the requested values the given number of times, never ends a batch inside a run of keys whose values
// were cut to the same bytes, and resumes past the last key it handled. An intersection read walks a geospatial
// index's range and takes every entry whose geometry meets the query's. A stamped read is answered with a stamp of
// each shard (or with none, or with an empty set of them, as asked).

#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/interruptor.hpp"
#include "datum/datum_keys.hpp"
#include "query/append.hpp"
#include "query/eval_test_util.hpp"
#include "query/terminal.hpp"
#include "query/transform.hpp"
#include "shard/namespace_interface.hpp"
#include "shard/protocol.hpp"

namespace lazy_shards {

typedef std::map<store_key_t, ql::datum_t> rows_t;

// A geospatial index stands in for the geometry's grid cells with the field's array of cell names (for a multi one,
// an array of such arrays); a geometry intersects another when they share a cell.
struct index_def_t {
  std::string field;
  bool multi = false;
  bool geo = false;
};

inline store_key_t primary_key(double id) { return store_key_t(ql::datum_t(id).print_primary()); }

// The table shards cut at the primary keys of the ids, each split into n hash ranges.
inline std::vector<region_t> regions(const std::vector<double> &key_cuts, int hash_shards) {
  std::vector<key_range_t> key_ranges;
  store_key_t left;
  for (double cut : key_cuts) {
    key_ranges.emplace_back(key_range_t::closed, left, key_range_t::open, primary_key(cut));
    left = primary_key(cut);
  }
  key_ranges.emplace_back(key_range_t::closed, left, key_range_t::none, store_key_t());
  std::vector<region_t> out;
  for (const key_range_t &range : key_ranges) {
    for (int i = 0; i < hash_shards; ++i) {
      out.emplace_back(HASH_REGION_HASH_SIZE / hash_shards * i,
                       i + 1 == hash_shards ? HASH_REGION_HASH_SIZE : HASH_REGION_HASH_SIZE / hash_shards * (i + 1),
                       range);
    }
  }
  return out;
}

// The "id" of every row, in order.
inline std::vector<int> ids_of(const std::vector<ql::datum_t> &rows) {
  std::vector<int> out;
  for (const ql::datum_t &r : rows) out.push_back(static_cast<int>(r.get_field("id").as_num()));
  return out;
}

// from, from + 1, ..., to - 1.
inline std::vector<int> sequence(int from, int to) {
  std::vector<int> out;
  for (int i = from; i < to; ++i) out.push_back(i);
  return out;
}

class lazy_namespace_t : public namespace_interface_t {
 public:
  enum class stamps_t { per_shard, none, empty };

  explicit lazy_namespace_t(std::vector<region_t> _shards) : shards(std::move(_shards)) {
    for (size_t i = 0; i < shards.size(); ++i) shard_ids.push_back(generate_uuid());
  }

  void read(const auth::user_context_t &, const read_t &read, read_response_t *response, order_token_t,
            const signal_t *interruptor) override {
    if (interruptor != nullptr && interruptor->is_pulsed())
      throw interrupted_exc_t();
    ++read_count;
    if (keep_reads)
      reads.push_back(read);
    std::vector<read_response_t> answers;
    for (size_t i = 0; i < shards.size(); ++i) {
      read_t cut;
      if (!read.shard(shards[i], &cut))
        continue;
      if (const intersecting_geo_read_t *gr = std::get_if<intersecting_geo_read_t>(&cut.read.as_variant())) {
        answers.push_back(run_intersecting_read(*gr));
      } else {
        answers.push_back(stamped(std::get<rget_read_t>(cut.read.as_variant()), i));
      }
    }
    read.unshard(answers.data(), answers.size(), response, nullptr, nullptr);
  }

  void write(const auth::user_context_t &, const write_t &, write_response_t *, order_token_t,
             const signal_t *) override {
    ADD_FAILURE() << "no writes here";
  }

  std::set<region_t> get_sharding_scheme() override { return std::set<region_t>(shards.begin(), shards.end()); }
  bool check_readiness(table_readiness_t, const signal_t *) override { return true; }

  // The row under its "id".
  void put(const ql::datum_t &row) { rows[store_key_t(row.get_field("id").print_primary())] = row; }

  std::vector<region_t> shards;
  // The changefeed shard of each shard region.
  std::vector<uuid_u> shard_ids;
  stamps_t stamps = stamps_t::per_shard;
  rows_t rows;
  std::map<std::string, index_def_t> indexes;
  size_t read_count = 0;
  bool keep_reads = true;
  std::vector<read_t> reads;

 private:
  struct entry_t {
    store_key_t pkey;
    ql::datum_t value;
    const ql::datum_t *row;
  };

  // The shard's answer, with its stamp when the read asks for one: stamp 100 + the shard's number, taken where
  // the read starts.
  read_response_t stamped(const rget_read_t &rr, size_t shard) const {
    read_response_t answer = run(rr);
    if (rr.stamp.has_value()) {
      changefeed_stamp_response_t &stamp = std::get<rget_read_response_t>(answer.response.as_variant()).stamp_response.emplace();
      if (stamps != stamps_t::none)
        stamp.stamp_infos.emplace();
      if (stamps == stamps_t::per_shard)
        (*stamp.stamp_infos)[shard_ids[shard]] = shard_stamp_info_t{100 + shard, *rr.current_shard, rr.region.inner.left};
    }
    return answer;
  }

  read_response_t run(const rget_read_t &rr) const {
    return rr.sindex.has_value() ? run_index_read(rr) : run_primary_read(rr);
  }

  struct job_t {
    job_t(const rget_read_t &rr, const store_key_t &start, require_sindex_val_t keep)
        : job_t(rr.batchspec, rr.transforms, rr.terminal, rr.current_shard ? *rr.current_shard : rr.region, start,
                rr.sorting, keep) {}
    job_t(const ql::batchspec_t &batchspec, const std::vector<ql::transform_spec_t> &transforms,
          const std::optional<ql::terminal_spec_t> &terminal, const region_t &region, const store_key_t &start,
          sorting_t sorting, require_sindex_val_t keep)
        : env(test_support::minimal_env()) {
      for (const ql::transform_spec_t &spec : transforms) ops.push_back(ql::new_transform_op(spec));
      acc = terminal.has_value() ? ql::new_terminal_acc(*terminal)
                                 : ql::new_append_acc(region, start, sorting, batchspec, keep);
    }

    // The row's copies through the transforms into the accumulator.
    ql::continue_bool_t take(const store_key_t &key, const ql::datum_t &row, uint64_t copies,
                             const ql::datum_t &value) {
      const ql::sindex_val_t get_value = [&]() { return value; };
      ql::group_map_t groups{{ql::datum_t(), std::vector<ql::datum_t>(copies, row)}};
      for (const auto &op : ops) op->apply(env.get(), &groups, get_value);
      return acc->accumulate(env.get(), &groups, key, get_value);
    }

    read_response_t finish(ql::continue_bool_t last, std::optional<ql::exc_t> error) {
      rget_read_response_t answer;
      answer.quql_version = quql_version_t::LATEST;
      if (error)
        answer.result = *error;
      acc->finish(last, &answer.result);
      return read_response_t(std::move(answer));
    }

    std::unique_ptr<ql::env_t> env;
    std::vector<std::unique_ptr<ql::op_t>> ops;
    std::unique_ptr<ql::accumulator_t> acc;
  };

  read_response_t run_primary_read(const rget_read_t &rr) const {
    const bool backwards = rr.sorting == sorting_t::DESCENDING;
    const key_range_t &range = rr.region.inner;
    job_t job(rr, backwards ? (range.right.unbounded ? store_key_t::max() : range.right.key()) : range.left,
              require_sindex_val_t::NO);
    std::vector<std::pair<const rows_t::value_type *, uint64_t>> in_order;
    if (rr.selected_keys.has_value()) {
      for (const auto &[key, count] : *rr.selected_keys) {
        auto it = rows.find(key);
        if (it != rows.end() && region_contains_key(rr.region, key))
          in_order.emplace_back(&*it, count);
      }
    } else {
      for (const rows_t::value_type &entry : rows) {
        if (region_contains_key(rr.region, entry.first))
          in_order.emplace_back(&entry, 1);
      }
    }
    if (backwards)
      std::reverse(in_order.begin(), in_order.end());
    ql::continue_bool_t last = ql::continue_bool_t::CONTINUE;
    try {
      for (const auto &[entry, copies] : in_order) {
        last = job.take(entry->first, entry->second, copies, ql::datum_t());
        if (last == ql::continue_bool_t::ABORT)
          break;
      }
    } catch (const ql::exc_t &e) {
      return job.finish(last, e);
    } catch (const ql::datum_exc_t &e) {
      return job.finish(last, ql::exc_t(e.get_type(), e.what(), ql::backtrace_id_t::empty()));
    }
    return job.finish(last, std::nullopt);
  }

  // The index keys of the shard's rows, in key order.
  std::map<store_key_t, entry_t> index_entries(const index_def_t &def, const region_t &region) const {
    std::map<store_key_t, entry_t> out;
    for (const auto &[pkey, row] : rows) {
      if (!region_contains_key(region, pkey))
        continue;
      const ql::datum_t value = row.get_field(def.field.c_str(), ql::NOTHROW);
      if (!value.has())
        continue;
      if (def.geo) {
        for (size_t g = 0; g < (def.multi ? value.arr_size() : 1); ++g) {
          const ql::datum_t geometry = def.multi ? value.get(g) : value;
          for (size_t c = 0; c < geometry.arr_size(); ++c) {
            const std::optional<uint64_t> tag = def.multi ? std::optional<uint64_t>(g) : std::nullopt;
            out[geometry.get(c).secondary_index_key(quql_version_t::LATEST, pkey, tag)] =
                entry_t{pkey, geometry, &row};
          }
        }
      } else if (def.multi) {
        for (size_t i = 0; i < value.arr_size(); ++i) {
          const ql::datum_t element = value.get(i);
          out[element.secondary_index_key(quql_version_t::LATEST, pkey, i)] = entry_t{pkey, element, &row};
        }
      } else {
        out[value.secondary_index_key(quql_version_t::LATEST, pkey, std::nullopt)] = entry_t{pkey, value, &row};
      }
    }
    return out;
  }

  static bool intersects(const ql::datum_t &a, const ql::datum_t &b) {
    for (size_t i = 0; i < a.arr_size(); ++i) {
      for (size_t j = 0; j < b.arr_size(); ++j) {
        if (a.get(i) == b.get(j))
          return true;
      }
    }
    return false;
  }

  // Every entry of the index range whose geometry meets the query's, in key order, until the batch is full.
  read_response_t run_intersecting_read(const intersecting_geo_read_t &gr) const {
    const key_range_t &range = gr.sindex.region->inner;
    job_t job(gr.batchspec, gr.transforms, gr.terminal, gr.region, range.left,
              gr.stamp.has_value() ? sorting_t::ASCENDING : sorting_t::UNORDERED, require_sindex_val_t::NO);
    ql::continue_bool_t last = ql::continue_bool_t::CONTINUE;
    for (const auto &[key, entry] : index_entries(indexes.at(gr.sindex.id), gr.region)) {
      if (!range.contains_key(key) || !intersects(entry.value, gr.query_geometry.get_field("cells")))
        continue;
      last = job.take(key, *entry.row, 1, entry.value);
      if (last == ql::continue_bool_t::ABORT)
        break;
    }
    return job.finish(last, std::nullopt);
  }

  read_response_t run_index_read(const rget_read_t &rr) const {
    const sindex_rangespec_t &spec = *rr.sindex;
    const bool backwards = rr.sorting == sorting_t::DESCENDING;
    key_range_t active = spec.region ? spec.region->inner
                                     : spec.datumspec.enclosing_range().to_index_key_range(quql_version_t::LATEST);
    job_t job(rr, backwards ? (active.right.unbounded ? store_key_t::max() : active.right.key()) : active.left,
              spec.sindex_value_flag);
    const std::map<store_key_t, entry_t> entries = index_entries(indexes.at(spec.id), rr.region);

    // The requested values as (range, copies), in the read's order.
    std::vector<std::pair<ql::datum_range_t, uint64_t>> steps;
    spec.datumspec.visit([&](const ql::datum_range_t &range) { steps.emplace_back(range, 1); },
                         [&](const ql::datumspec_t::values_t &values) {
                           for (const auto &[value, count] : values) steps.emplace_back(ql::datum_range_t(value), count);
                         });
    if (backwards)
      std::reverse(steps.begin(), steps.end());

    std::optional<std::string> pending_cut;
    ql::continue_bool_t last = ql::continue_bool_t::CONTINUE;
    try {
      for (const auto &[range, copies] : steps) {
        const key_range_t step_range = active.intersection(range.to_index_key_range(quql_version_t::LATEST));
        if (step_range.is_empty())
          continue;
        std::vector<const std::pair<const store_key_t, entry_t> *> walk;
        for (const auto &entry : entries) {
          if (step_range.contains_key(entry.first))
            walk.push_back(&entry);
        }
        if (backwards)
          std::reverse(walk.begin(), walk.end());
        for (const auto *entry : walk) {
          const store_key_t &key = entry->first;
          const std::string secondary = ql::datum_t::index_key_secondary(key.as_string());
          const bool is_cut = secondary.size() >= ql::datum_t::max_trunc_size();
          const std::string cut = ql::datum_t::index_key_secondary_prefix(key.as_string());
          if (pending_cut && *pending_cut != cut) {
            store_key_t stop(backwards ? *pending_cut : cut);
            stop.decrement();
            job.acc->stop_at_key(stop);
            last = ql::continue_bool_t::ABORT;
            break;
          }
          if (backwards) {
            if (key_range_t::right_bound_t(key) < active.right)
              active.right = key_range_t::right_bound_t(key);
          } else if (active.left < key) {
            active.left = key;
            active.left.increment();
          }
          const uint64_t n = spec.datumspec.copies_of(entry->second.value) == 0 ? 0 : copies;
          if (n == 0)
            continue;
          last = job.take(key, *entry->second.row, n, entry->second.value);
          if (is_cut && last == ql::continue_bool_t::ABORT) {
            pending_cut = cut;
            last = ql::continue_bool_t::CONTINUE;
          }
          if (last == ql::continue_bool_t::ABORT)
            break;
        }
        if (last == ql::continue_bool_t::ABORT)
          break;
      }
    } catch (const ql::exc_t &e) {
      return job.finish(last, e);
    } catch (const ql::datum_exc_t &e) {
      return job.finish(last, ql::exc_t(e.get_type(), e.what(), ql::backtrace_id_t::empty()));
    }
    return job.finish(last, std::nullopt);
  }
};

}  // namespace lazy_shards
