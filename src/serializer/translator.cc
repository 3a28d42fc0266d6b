// The proxies' id translation and forwarding, and the multiplexer's configuration block: writing it at creation,
// checking it and building the proxies at every opening.

#include "serializer/translator.hpp"

#include <stdlib.h>

#include <string>
#include <utility>

#include "base/errors.hpp"
#include "base/time.hpp"
#include "core/concurrency/new_mutex.hpp"
#include "core/concurrency/pmap.hpp"

// create stamps these bytes into block 0, and both places that read the block at opening compare
// them before they use any other field.
const block_magic_t multiplexer_config_block_t::expected_magic = {{'c', 'f', 'g', '_'}};

namespace {

// A configuration block names at most this many proxies; a larger count is not a file that create wrote.
constexpr int32_t MAX_PROXIES = 1 << 16;

// Widens n to 64 bits before it meets an id, so that products such as id * mod_count are computed
// in the full id width.
block_id_t sign_extended(int32_t n) { return static_cast<block_id_t>(static_cast<int64_t>(n)); }

// The four bytes have no terminating zero, so the length is passed explicitly.
std::string block_magic_text(const block_magic_t &magic) {
  return "block_magic{" + std::string(magic.bytes, sizeof(magic.bytes)) + "}";
}

// Block 0 of a store, read on the store's home thread.
buf_ptr_t read_config_block(serializer_t *ser) {
  // Goes through the index like any ordinary read, so it finds whichever image the last index
  // write gave to block 0.
  block_token_t token = ser->index_read(CONFIG_BLOCK_ID);
  return ser->block_read(token, nullptr);
}

// The result points into buf's memory and is good only while buf holds it.
const multiplexer_config_block_t *config_of(const buf_ptr_t &buf) {
  return static_cast<const multiplexer_config_block_t *>(buf.cache_data());
}

// Checks block 0 of one store against the first store's and builds the proxies that live in it. On the store's
// home thread.
void build_proxies_of_store(serializer_t *ser, const std::vector<serializer_t *> &underlying,
                            int64_t creation_timestamp, std::vector<translator_serializer_t *> *proxies) {
  buf_ptr_t buf = read_config_block(ser);
  guarantee(buf.block_size() == ser->max_block_size());
  const multiplexer_config_block_t *c = config_of(buf);
  // The constructor has already checked the first store's magic, so this catches a foreign file
  // among the later ones. It ends as a user error because naming the wrong files is enough to
  // cause it.
  if (!(c->magic == multiplexer_config_block_t::expected_magic)) {
    report_user_error("File did not come from 'quillmoor create'.");
    exit_after_user_error();
  }
  if (c->creation_timestamp != creation_timestamp) {
    report_user_error(
        "The files that the server was started with didn't all come from the same call to 'quillmoor create'.");
    exit_after_user_error();
  }
  // Opening only some of the files of a set passes the timestamp check and stops here.
  guarantee(c->n_files == static_cast<int>(underlying.size()));
  guarantee(c->this_serializer >= 0 && c->this_serializer < static_cast<int>(underlying.size()));
  // The table was sized from the first store's count, so this ties every store to the same number
  // of proxies and keeps j within the table below.
  guarantee(c->n_proxies == static_cast<int>(proxies->size()));

  const int n_files = c->n_files;
  // Proxies are dealt to the stores in turn, so the first n_proxies % n_files stores hold one
  // more. With 8 proxies over 3 files the stores hold 3, 3 and 2.
  const int mod_count = c->n_proxies / n_files + (c->this_serializer < c->n_proxies % n_files ? 1 : 0);
  for (int j = 0; j < c->n_proxies; ++j) {
    // Proxy j lives in store j % n_files at place j / n_files. With 3 files, proxy 7 is place 2 of
    // store 1.
    if (j % n_files != c->this_serializer)
      continue;
    // Two stores that claim the same place would leave another proxy unbuilt.
    guarantee((*proxies)[j] == nullptr, "two files claim proxy %d", j);
    (*proxies)[j] = new translator_serializer_t(ser, mod_count, j / n_files, CONFIG_BLOCK_ID);
  }
}

}  // namespace

// Interleaves the proxies of one store behind its configuration block. With mod_count 3, mod_id 1
// and cfgid 0, ids 0, 1, 2 become 2, 5, 8, while place 0 starts at 1, just past the configuration
// block. These numbers are stored in the index, so changing the formula would make existing files
// unreadable.
block_id_t translator_serializer_t::translate_block_id(block_id_t id, int mod_count, int mod_id, block_id_t cfgid) {
  if (is_aux_block_id(id)) {
    // The offset into the aux space is translated and then moved back up. The shift by cfgid + 1
    // applies here too, so with cfgid 0 the first aux id of the store belongs to no proxy.
    return translate_block_id(id - FIRST_AUX_BLOCK_ID, mod_count, mod_id, cfgid) + FIRST_AUX_BLOCK_ID;
  }
  return id * sign_extended(mod_count) + sign_extended(mod_id) + cfgid + 1;
}

// Inverts the translation only for ids that belong to mod_id; for others the division rounds
// silently, so the owner has to be checked first. With mod_count 3, mod_id 1 and cfgid 0, inner id
// 8 gives (8 - 1 - 0 - 1) / 3 = 2.
block_id_t translator_serializer_t::untranslate_block_id(block_id_t inner_id, int mod_count, int mod_id,
                                                         block_id_t cfgid) {
  if (is_aux_block_id(inner_id)) {
    return untranslate_block_id(inner_id - FIRST_AUX_BLOCK_ID, mod_count, mod_id, cfgid) + FIRST_AUX_BLOCK_ID;
  }
  return (inner_id - sign_extended(mod_id) - cfgid - 1) / sign_extended(mod_count);
}

int translator_serializer_t::untranslate_block_id_to_mod_id(block_id_t inner_id, int mod_count, block_id_t cfgid) {
  if (is_aux_block_id(inner_id)) {
    return untranslate_block_id_to_mod_id(inner_id - FIRST_AUX_BLOCK_ID, mod_count, cfgid);
  }
  // With mod_count 3 and cfgid 0, inner ids 1, 2, 3, 4 give places 0, 1, 2, 0.
  return static_cast<int>((inner_id - cfgid - 1) % sign_extended(mod_count));
}

// Finds the first position at or after the end that belongs to mod_id; its proxy id equals the
// count of ids before it. With mod_count 3, mod_id 1, cfgid 0 and inner_end 6, x is 5, raised
// climbs to 7 and the result is 2: ids 0 and 1 sit at 2 and 5, id 2 already at 8.
block_id_t translator_serializer_t::proxy_ids_below(block_id_t inner_end, int mod_count, int mod_id, block_id_t cfgid) {
  // An inner_end of 0 wraps in the unsigned subtraction and turns into -1 here, so an empty store
  // takes the same exit as one that holds only its configuration block.
  const int64_t x = static_cast<int64_t>(inner_end - cfgid - 1);
  if (x <= 0)
    return 0;
  uint64_t raised = static_cast<uint64_t>(x);
  while (raised % static_cast<uint64_t>(mod_count) != static_cast<uint64_t>(mod_id)) ++raised;
  return raised / static_cast<uint64_t>(mod_count);
}

translator_serializer_t::translator_serializer_t(serializer_t *inner, int mod_count, int mod_id, block_id_t cfgid)
    : inner_(inner), mod_count_(mod_count), mod_id_(mod_id), cfgid_(cfgid), read_ahead_callback_(nullptr) {}

block_id_t translator_serializer_t::translate_block_id(block_id_t id) const {
  return translate_block_id(id, mod_count_, mod_id_, cfgid_);
}

block_id_t translator_serializer_t::untranslate_block_id(block_id_t inner_id) const {
  return untranslate_block_id(inner_id, mod_count_, mod_id_, cfgid_);
}

int translator_serializer_t::untranslate_block_id_to_mod_id(block_id_t inner_id) const {
  return untranslate_block_id_to_mod_id(inner_id, mod_count_, cfgid_);
}

file_account_t *translator_serializer_t::make_io_account(int priority, int outstanding_requests_limit) {
  return inner_->make_io_account(priority, outstanding_requests_limit);
}

// The proxy registers itself with the inner store and keeps cb aside, so that offers pass through
// offer_read_ahead_buf and reach cb under proxy ids. There is one slot, so one callback at a time.
void translator_serializer_t::register_read_ahead_cb(serializer_read_ahead_callback_t *cb) {
  inner_->register_read_ahead_cb(this);
  read_ahead_callback_ = cb;
}

void translator_serializer_t::unregister_read_ahead_cb(serializer_read_ahead_callback_t *) {
  // Comes before the pointer is cleared, because offer_read_ahead_buf calls through it without a
  // null check.
  inner_->unregister_read_ahead_cb(this);
  read_ahead_callback_ = nullptr;
}

buf_ptr_t translator_serializer_t::block_read(const block_token_t &token, file_account_t *io_account) {
  // A token names an image and not an id, so there is nothing to translate.
  return inner_->block_read(token, io_account);
}

// The inner end may come from another proxy's block, so the count can include ids that this proxy
// never wrote or has deleted; the loop walks back over them. The end > base test stops an empty
// proxy at base.
block_id_t translator_serializer_t::end_id(block_id_t base, block_id_t inner_end_from_base) {
  block_id_t end = base + proxy_ids_below(inner_end_from_base, mod_count_, mod_id_, cfgid_);
  while (end > base && is_block_deleted(end - 1)) --end;
  return end;
}

block_id_t translator_serializer_t::end_block_id() { return end_id(0, inner_->end_block_id()); }

block_id_t translator_serializer_t::end_aux_block_id() {
  // Rebased to count from the start of the aux space: an empty space gives 0, and the result is
  // then FIRST_AUX_BLOCK_ID.
  return end_id(FIRST_AUX_BLOCK_ID, inner_->end_aux_block_id() - FIRST_AUX_BLOCK_ID);
}

recency_vector_t translator_serializer_t::get_all_recencies(block_id_t first, block_id_t step) {
  // One step in proxy ids is mod_count steps in the store. With mod_count 3, mod_id 1 and cfgid 0,
  // first 1 and step 2 become 5 and 6, which visits 5, 11, 17, the places of ids 1, 3, 5. The run
  // goes up to the inner store's end and so can pass this proxy's own end.
  return inner_->get_all_recencies(translate_block_id(first), step * sign_extended(mod_count_));
}

bool translator_serializer_t::is_block_deleted(block_id_t id) {
  return inner_->is_block_deleted(translate_block_id(id));
}

block_token_t translator_serializer_t::index_read(block_id_t block_id) {
  return inner_->index_read(translate_block_id(block_id));
}

void translator_serializer_t::index_write(new_mutex_in_line_t *mutex_acq,
                                          const std::function<void()> &on_writes_reflected,
                                          const std::vector<index_write_op_t> &write_ops) {
  std::vector<index_write_op_t> translated_ops(write_ops);
  for (index_write_op_t &op : translated_ops) op.block_id = translate_block_id(op.block_id);
  // Only the ids were changed. The mutex place and the callback go through untouched, so order and
  // durability are those of the inner store.
  inner_->index_write(mutex_acq, on_writes_reflected, translated_ops);
}

std::vector<block_token_t> translator_serializer_t::block_writes(const std::vector<buf_write_info_t> &write_infos,
                                                                 file_account_t *io_account, linux_iocallback_t *cb) {
  // Copies the requests but not the images; the pointers still lead to the caller's buffers.
  std::vector<buf_write_info_t> translated_infos(write_infos);
  for (auto it = translated_infos.begin(); it != translated_infos.end(); ++it) {
    // The null id is not an aux id, so translation would treat it as a number: with mod_count 3,
    // mod_id 0 and cfgid 0 it would become 2^64 - 2, which looks like an aux block.
    guarantee(it->block_id != (block_id_t(-1)));
    it->block_id = translate_block_id(it->block_id);
  }
  return inner_->block_writes(translated_infos, io_account, cb);
}

block_size_t translator_serializer_t::max_block_size() const { return inner_->max_block_size(); }

bool translator_serializer_t::check_file_lock() { return inner_->check_file_lock(); }

bool translator_serializer_t::is_gc_active() const { return inner_->is_gc_active(); }

void translator_serializer_t::offer_read_ahead_buf(block_id_t inner_block_id, buf_ptr_t *buf,
                                                   const block_token_t &token) {
  // Must come before the place is computed: with cfgid 0, 0 - 0 - 1 wraps to 2^64 - 1, which is
  // divisible by 3, so with mod_count 3 the configuration block would seem to belong to place 0.
  if (inner_block_id == cfgid_)
    return;
  if (untranslate_block_id_to_mod_id(inner_block_id) != mod_id_)
    return;
  // Emptying *buf marks the offer as taken. No other proxy can own this block, so if the callback
  // declines it the buffer is simply freed with this local.
  buf_ptr_t taken = std::move(*buf);
  read_ahead_callback_->offer_read_ahead_buf(untranslate_block_id(inner_block_id), &taken, token);
}

void serializer_multiplexer_t::create(const std::vector<serializer_t *> &underlying, int n_proxies) {
  // Read once, outside the parallel part, so that every store gets the same stamp for
  // build_proxies_of_store to compare.
  const int64_t creation_timestamp = get_secs();
  pmap(static_cast<int64_t>(underlying.size()), [&](int64_t i) {
    serializer_t *ser = underlying[i];
    on_thread_t thread_switcher(ser->home_thread());
    block_token_t token;
    {
      buf_ptr_t buf = buf_ptr_t::allocate_zeroed(ser->max_block_size());
      multiplexer_config_block_t *c = static_cast<multiplexer_config_block_t *>(buf.cache_data());
      c->magic = multiplexer_config_block_t::expected_magic;
      c->creation_timestamp = creation_timestamp;
      c->n_files = static_cast<int32_t>(underlying.size());
      c->this_serializer = static_cast<int32_t>(i);
      c->n_proxies = n_proxies;
      // Returns once the image is on disk, so the index entry written below never points at an
      // image that is still on its way.
      token = serializer_block_write(ser, buf, CONFIG_BLOCK_ID, nullptr);
    }
    std::vector<index_write_op_t> write_ops;
    write_ops.emplace_back(CONFIG_BLOCK_ID, token, repli_timestamp_t::invalid);
    // index_write releases a place in line once its order is settled. A fresh store has no
    // competing writer, so a default-constructed place is enough.
    new_mutex_in_line_t dummy_acq;
    ser->index_write(
        &dummy_acq, []() {}, write_ops);
  });
}

// Works in two passes: the first store supplies the timestamp and the size of the proxy table,
// then every store, the first included, is checked against them and adds its own proxies.
serializer_multiplexer_t::serializer_multiplexer_t(const std::vector<serializer_t *> &underlying) {
  guarantee(!underlying.empty());
  {
    on_thread_t thread_switcher(underlying[0]->home_thread());
    buf_ptr_t buf = read_config_block(underlying[0]);
    guarantee(buf.has());
    guarantee(buf.block_size() == underlying[0]->max_block_size());
    const multiplexer_config_block_t *c = config_of(buf);
    guarantee(c->magic == multiplexer_config_block_t::expected_magic, "c->magic is %s",
              block_magic_text(c->magic).c_str());
    creation_timestamp = c->creation_timestamp;
    // The count sizes the proxy table: it must be one that create can have written.
    guarantee(c->n_proxies > 0 && c->n_proxies <= MAX_PROXIES, "n_proxies is %d", static_cast<int>(c->n_proxies));
    // Sized before the parallel pass, whose tasks fill separate slots and must not see the vector
    // move. A null slot means that no store has claimed that proxy yet.
    proxies.resize(c->n_proxies, nullptr);
  }

  pmap(static_cast<int64_t>(underlying.size()), [&](int64_t i) {
    serializer_t *ser = underlying[i];
    on_thread_t thread_switcher(ser->home_thread());
    build_proxies_of_store(ser, underlying, creation_timestamp, &proxies);
  });
}

// Deletes only the proxies; the underlying stores are not owned and stay open.
serializer_multiplexer_t::~serializer_multiplexer_t() {
  pmap(static_cast<int64_t>(proxies.size()), [this](int64_t j) {
    if (proxies[j] == nullptr)
      return;
    on_thread_t thread_switcher(proxies[j]->home_thread());
    delete proxies[j];
  });
}
