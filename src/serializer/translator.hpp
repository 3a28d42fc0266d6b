#pragma once
// Cutting the block-id space of one or more stores into independent proxy stores. A proxy
// (translator_serializer_t) maps its ids 0, 1, 2, ... onto an arithmetic progression of the ids of its underlying
// store, aux ids onto the aux space; the multiplexer (serializer_multiplexer_t) makes the proxies of a set of stores
// and keeps the cut in a configuration block at block 0 of every store, so that every opening rebuilds the same cut.

#include <stdint.h>

#include <functional>
#include <vector>

#include "serializer/serializer.hpp"

// The multiplexer's block in every underlying store.
constexpr block_id_t CONFIG_BLOCK_ID = 0;

// The contents of block 0 of each underlying store (behind the block header); the rest of the block is zero.
struct multiplexer_config_block_t {
  block_magic_t magic;
  // Seconds since the Unix epoch at which the stores were created together.
  int64_t creation_timestamp;
  // The number of stores created together, and this store's index among them.
  int32_t n_files;
  int32_t this_serializer;
  // The number of proxies over all the stores.
  int32_t n_proxies;

  static const block_magic_t expected_magic;
} __attribute__((__packed__));

static_assert(sizeof(multiplexer_config_block_t) == 24);

class translator_serializer_t : public serializer_t, public serializer_read_ahead_callback_t {
 public:
  // The id arithmetic, as pure functions of the proxy's place. Aux ids stay in the aux space.
  static block_id_t translate_block_id(block_id_t id, int mod_count, int mod_id, block_id_t cfgid);
  static block_id_t untranslate_block_id(block_id_t inner_id, int mod_count, int mod_id, block_id_t cfgid);
  // Which proxy of its store an inner id belongs to.
  static int untranslate_block_id_to_mod_id(block_id_t inner_id, int mod_count, block_id_t cfgid);
  // The number of proxy ids whose translation lies below inner_end, both counted from the start of their id space
  // (0 for ordinary ids, FIRST_AUX_BLOCK_ID for aux ids).
  static block_id_t proxy_ids_below(block_id_t inner_end, int mod_count, int mod_id, block_id_t cfgid);

  // Proxy mod_id of mod_count over inner (not owned), on inner's home thread.
  translator_serializer_t(serializer_t *inner, int mod_count, int mod_id, block_id_t cfgid);

  block_id_t translate_block_id(block_id_t id) const;
  block_id_t untranslate_block_id(block_id_t inner_id) const;
  int untranslate_block_id_to_mod_id(block_id_t inner_id) const;

  file_account_t *make_io_account(int priority, int outstanding_requests_limit) override;
  using serializer_t::make_io_account;

  void register_read_ahead_cb(serializer_read_ahead_callback_t *cb) override;
  void unregister_read_ahead_cb(serializer_read_ahead_callback_t *cb) override;

  buf_ptr_t block_read(const block_token_t &token, file_account_t *io_account) override;

  // Trailing deleted ids are not counted.
  block_id_t end_block_id() override;
  block_id_t end_aux_block_id() override;
  recency_vector_t get_all_recencies(block_id_t first, block_id_t step) override;
  bool is_block_deleted(block_id_t id) override;
  block_token_t index_read(block_id_t block_id) override;

  void index_write(new_mutex_in_line_t *mutex_acq, const std::function<void()> &on_writes_reflected,
                   const std::vector<index_write_op_t> &write_ops) override;

  std::vector<block_token_t> block_writes(const std::vector<buf_write_info_t> &write_infos, file_account_t *io_account,
                                          linux_iocallback_t *cb) override;

  block_size_t max_block_size() const override;
  bool check_file_lock() override;
  bool is_gc_active() const override;

  // From the inner store: a block it read ahead. The proxy that owns the block takes it and hands it on under its
  // own id; the others leave it to the next callback.
  void offer_read_ahead_buf(block_id_t inner_block_id, buf_ptr_t *buf, const block_token_t &token) override;

 private:
  // The end id of one id space: base plus the proxy ids below the inner end, less the trailing deleted ones.
  block_id_t end_id(block_id_t base, block_id_t inner_end_from_base);

  serializer_t *const inner_;
  const int32_t mod_count_;
  const int32_t mod_id_;
  const block_id_t cfgid_;
  serializer_read_ahead_callback_t *read_ahead_callback_;
};

class serializer_multiplexer_t {
 public:
  // Writes the configuration block into every store of a set of freshly created, empty stores that are to hold
  // n_proxies proxies, and returns when all are written. In a coroutine.
  static void create(const std::vector<serializer_t *> &underlying, int n_proxies);

  // Opens stores prepared by create (the same stores, in the same order) and builds the proxies. In a coroutine.
  explicit serializer_multiplexer_t(const std::vector<serializer_t *> &underlying);
  // Destroys every proxy on its home thread. Their users must be gone.
  ~serializer_multiplexer_t();
  serializer_multiplexer_t(const serializer_multiplexer_t &) = delete;
  serializer_multiplexer_t &operator=(const serializer_multiplexer_t &) = delete;

  // Proxy j at index j.
  std::vector<translator_serializer_t *> proxies;
  int64_t creation_timestamp;
};
