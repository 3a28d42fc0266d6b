// The legacy table data file, written with the store's own code and then given version-5 metainfo.

#include "persist/migrate/legacy_table_file.hpp"

#include <memory>

#include "base/archive/string_stream.hpp"
#include "btree/superblock_metainfo.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "contract/cpu_sharding.hpp"
#include "core/concurrency/cond_var.hpp"
#include "datum/datum_builder.hpp"
#include "perfmon/core.hpp"
#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "serializer/file_opener.hpp"
#include "serializer/log/log_serializer.hpp"
#include "serializer/log/static_config.hpp"
#include "serializer/merger.hpp"
#include "serializer/translator.hpp"
#include "shard/protocol.hpp"
#include "store/btree_store.hpp"
#include "store/store_metainfo.hpp"

namespace legacy_fixture {

namespace {

// The block store of the file, its merger and the eight proxies, with a store on each.
class table_file_t {
 public:
  // Builds the stack from the bottom up: log serializer, merger, multiplexer, stores. With create
  // set, each on-disk layer is laid down just before the object that opens it is constructed, so
  // the create calls can't be moved below their constructors.
  table_file_t(serializer_test::disk_env_t *disk, const uuid_u &table_id, bool create)
      : opener_(disk->path(uuid_to_str(table_id)), disk->io()), balancer_(64 << 20) {
    if (create)
      log_serializer_t::create(&opener_, log_serializer_on_disk_static_config_t{4096, 2097152});
    merger_ = std::make_unique<merger_serializer_t>(
        std::make_unique<log_serializer_t>(log_serializer_dynamic_config_t(), &opener_, &perfmon_), 1);
    const std::vector<serializer_t *> underlying = {merger_.get()};
    if (create)
      serializer_multiplexer_t::create(underlying, CPU_SHARD_COUNT);
    multiplexer_ = std::make_unique<serializer_multiplexer_t>(underlying);
    for (int i = 0; i < CPU_SHARD_COUNT; ++i) {
      // Store i sits on proxy i and covers CPU shard region i. Writing and reading both rely on
      // this pairing to find a shard's rows and metainfo by index.
      stores_.push_back(std::make_unique<store_t>(get_cpu_shard_region(i), multiplexer_->proxies[i], &balancer_,
                                                  "fixture", create, &perfmon_, nullptr, disk->io(),
                                                  base_path_t(disk->dir()), table_id, update_sindexes_t::LEAVE_ALONE));
    }
    // The file moves to its permanent path last, after all the stores have been constructed on it.
    if (create)
      opener_.promote_to_permanent_path();
  }
  // Tears the stack down from the top: the stores use the proxies, and the proxies use the merger,
  // so a lower layer must outlive the one above it.
  ~table_file_t() {
    stores_.clear();
    multiplexer_.reset();
    merger_.reset();
  }

  // The pointer is borrowed and ends with this object. The index isn't checked, so it must lie
  // from 0 to CPU_SHARD_COUNT - 1.
  store_t *store(int i) { return stores_[i].get(); }

 private:
  // The first three members are handed out by address to the serializer and the stores. Members
  // are destroyed in reverse order of declaration, so keep them above the layers that point to
  // them.
  perfmon_collection_t perfmon_;
  filepath_file_opener_t opener_;
  dummy_cache_balancer_t balancer_;
  std::unique_ptr<merger_serializer_t> merger_;
  std::unique_ptr<serializer_multiplexer_t> multiplexer_;
  std::vector<std::unique_ptr<store_t>> stores_;
};

ql::datum_t row(const std::string &id, double v) {
  ql::object_builder_t builder;
  builder.overwrite("id", ql::datum_t(datum_string_t(id)));
  builder.overwrite("v", ql::datum_t(v));
  return std::move(builder).to_datum();
}

}  // namespace

// Compiles a function of one argument that returns the named field of its row. For field "v", the
// row {"id": "a", "v": 2} is indexed under 2.
sindex_definition_t field_index(const std::string &field) {
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  sindex_definition_t definition;
  definition.func = ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.var(1).get_field(field)).root_term()));
  return definition;
}

// Fills the shards one after another: indexes first, then the rows that belong to the shard, then
// the metainfo in a transaction of its own.
void write_legacy_table_file(serializer_test::disk_env_t *disk, const legacy_table_file_t &table) {
  cond_t never;
  table_file_t file(disk, table.table_id, true);
  for (int i = 0; i < CPU_SHARD_COUNT; ++i) {
    store_t *store = file.store(i);
    for (const auto &[name, definition] : table.indexes) store->sindex_create(name, definition, &never);
    // Timestamps count per store. The increment comes before use, so the first row kept by a shard
    // is written at 1, and rows skipped for other shards use up no number.
    uint64_t timestamp = 0;
    for (const auto &[id, v] : table.rows) {
      // The key is the printed primary form of the id, not its raw text. Each row is offered to
      // all the shards, and the region test keeps it out of those whose region doesn't contain the
      // key.
      const store_key_t key(ql::datum_t(datum_string_t(id)).print_primary());
      if (!region_contains_key(get_cpu_shard_region(i), key))
        continue;
      write_response_t response;
      write_token_t token;
      store->take_write_token(&token);
      store->write(region_map_t<binary_blob_t>(),
                   write_t(point_write_t(key, row(id, v), true), durability_choice_t::DEFAULT,
                           ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t()),
                   &response, write_durability_t::hard, state_timestamp_t{++timestamp}, order_token_t(), &token,
                   &never);
    }
    // The metainfo list may be shorter than the number of shards. With 3 entries, stores 0 to 2
    // take theirs, and from store 3 on the shard's whole region is paired with the table's
    // `everywhere` bytes, as it is for an empty entry.
    store_metainfo_t pairs = i < static_cast<int>(table.metainfo.size()) ? table.metainfo[i] : store_metainfo_t();
    if (pairs.empty())
      pairs.emplace_back(get_cpu_shard_region(i), table.everywhere);
    // Two parallel lists: keys[k] is the serialized region whose bytes are values[k], so both must
    // grow together.
    std::vector<std::vector<char>> keys, values;
    for (const auto &[region, bytes] : pairs) {
      keys.push_back(serialize_metainfo_region(region));
      values.emplace_back(bytes.begin(), bytes.end());
    }
    write_token_t token;
    store->take_write_token(&token);
    std::unique_ptr<txn_t> txn;
    // Declared after txn so that it is destroyed first: the superblock is let go before its
    // transaction ends.
    std::unique_ptr<real_superblock_t> superblock;
    store->open_superblock_for_write(1, write_durability_t::hard, &token, &txn, &superblock, &never);
    // The version argument decides the format the metainfo is stored under; v2_0 is what makes
    // this a version-5 file.
    write_superblock_metainfo(superblock.get(), keys, values, cluster_version_t::v2_0);
  }
}

// Opens the existing file with create off, so it must have been written before. The result has one
// entry per CPU shard, in shard order.
std::vector<std::pair<cluster_version_t, store_metainfo_t>> read_table_metainfo(serializer_test::disk_env_t *disk,
                                                                                const uuid_u &table_id) {
  cond_t never;
  table_file_t file(disk, table_id, false);
  std::vector<std::pair<cluster_version_t, store_metainfo_t>> out;
  for (int i = 0; i < CPU_SHARD_COUNT; ++i) {
    read_token_t token;
    file.store(i)->take_read_token(&token);
    std::unique_ptr<txn_t> txn;
    std::unique_ptr<real_superblock_t> superblock;
    file.store(i)->open_superblock_for_read(&token, &txn, &superblock, &never, false);
    std::vector<std::pair<std::vector<char>, std::vector<char>>> kv;
    cluster_version_t version;
    read_superblock_metainfo(superblock.get(), &kv, &version);
    store_metainfo_t pairs;
    for (const auto &[key, value] : kv) {
      region_t region;
      string_read_stream_t s(std::string(key.begin(), key.end()), 0);
      // Region keys are decoded in the CLUSTER encoding. A key that doesn't decode stops the
      // process instead of being returned as an error.
      guarantee(deserialize<cluster_version_t::CLUSTER>(&s, &region) == archive_result_t::SUCCESS);
      pairs.emplace_back(region, std::string(value.begin(), value.end()));
    }
    out.emplace_back(version, pairs);
  }
  return out;
}

}  // namespace legacy_fixture
