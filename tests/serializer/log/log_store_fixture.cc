// Making, opening and writing the stores of the log-structured store's tests.

#include "serializer/log/log_store_fixture.hpp"

#include <gtest/gtest.h>

#include "serializer/log/versioned_blocks.hpp"

namespace serializer_test {

// Promotion to the permanent path comes only after create has returned. The store is not left
// open: a test opens it afterwards by constructing open_store_t with the same name.
void create_store(disk_env_t *env, const std::string &name, const log_serializer_on_disk_static_config_t &config) {
  filepath_file_opener_t opener(env->path(name), env->io());
  log_serializer_t::create(&opener, config);
  opener.promote_to_permanent_path();
}

open_store_t::open_store_t(disk_env_t *env, const std::string &name)
    : open_store_t(std::make_unique<filepath_file_opener_t>(env->path(name), env->io())) {}

// Members are initialised in declaration order (stats, opener, ser, account), so ser gets pointers
// to members that already exist; destruction runs in reverse. Keep that order in the struct.
open_store_t::open_store_t(std::unique_ptr<serializer_file_opener_t> file_opener)
    : opener(std::move(file_opener)),
      ser(log_serializer_dynamic_config_t(), opener.get(), &stats),
      account(ser.make_io_account(1)) {}

std::vector<block_token_t> open_store_t::write_images(const std::vector<std::pair<block_id_t, uint64_t>> &images,
                                                      uint32_t ser_size) {
  std::vector<buf_ptr_t> bufs;
  std::vector<buf_write_info_t> infos;
  for (const auto &image : images) bufs.push_back(make_block(image.first, image.second, ser_size));
  // The infos hold pointers obtained from bufs, so bufs must stay alive and unchanged until the
  // wait below has ended.
  for (size_t i = 0; i < images.size(); ++i) {
    infos.emplace_back(bufs[i].ser_buffer(), bufs[i].block_size(), images[i].first);
  }
  write_done_t done;
  std::vector<block_token_t> tokens = ser.block_writes(infos, account.get(), &done);
  done.wait_lazily_unordered();
  EXPECT_EQ(1, done.calls);
  return tokens;
}

// The range is half-open: (3, 6, 2) gives (3, 2), (4, 2), (5, 2), and first >= end gives an empty
// vector.
std::vector<std::pair<block_id_t, uint64_t>> images_of(block_id_t first, block_id_t end, uint64_t version) {
  std::vector<std::pair<block_id_t, uint64_t>> images;
  for (block_id_t id = first; id < end; ++id) images.emplace_back(id, version);
  return images;
}

void open_store_t::write_versions(const std::vector<std::pair<block_id_t, uint64_t>> &images) {
  std::vector<block_token_t> tokens = write_images(images);
  std::vector<index_write_op_t> ops;
  for (size_t i = 0; i < images.size(); ++i) {
    // Pairs by position: tokens[i] must belong to images[i]. The version doubles as the recency
    // timestamp.
    ops.emplace_back(images[i].first, tokens[i], repli_timestamp_t{images[i].second});
  }
  index_write(ops);
}

void open_store_t::index_write(const std::vector<index_write_op_t> &ops) {
  // Constructing acq takes the place in line; the wait ends once the mutex is held, and only then
  // is acq handed to the serializer.
  new_mutex_in_line_t acq(&index_mutex);
  acq.acq_signal()->wait_lazily_unordered();
  ser.index_write(
      &acq, [] {}, ops);
}

std::optional<uint64_t> open_store_t::read_version(block_id_t id) {
  block_token_t token = ser.index_read(id);
  // An id without a token returns here, so block_read never gets an empty one.
  if (!token.has())
    return std::nullopt;
  return block_version(ser.block_read(token, account.get()), id, BLOCK_SER_SIZE);
}

}  // namespace serializer_test
