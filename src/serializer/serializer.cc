// serializer_block_write: one block written through any store, waiting until it is on disk.

#include "serializer/serializer.hpp"

#include <vector>

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"
#include "disk/io_callback.hpp"
#include "disk/io_conds.hpp"

block_token_t serializer_block_write(serializer_t *ser, const buf_ptr_t &buf, block_id_t block_id,
                                     file_account_t *io_account) {
  io_cond_t cb;
  std::vector<buf_write_info_t> write_infos;
  write_infos.emplace_back(buf.ser_buffer(), buf.block_size(), block_id);
  std::vector<block_token_t> tokens = ser->block_writes(write_infos, io_account, &cb);
  // The request holds a bare pointer into buf, and the store reports completion to cb on this
  // stack frame, so neither may go away before this wait ends.
  cb.wait_lazily_unordered();
  // One request went in, so one token comes back.
  guarantee(tokens.size() == 1);
  return tokens[0];
}
