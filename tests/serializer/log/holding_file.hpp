#pragma once
// A store file for the block-store tests that holds back the writes the test names: a write that touches a held
// span is neither made nor completed until the test lets it go, as a disk queue may keep a write behind others.
// A read that meets a held write is counted, since it reads what the disk held before that write, and every read's
// range is kept. An opener hands the store such a file over the real one at a path.

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "disk/file.hpp"
#include "serializer/file_opener.hpp"

namespace serializer_test {

class holding_file_t : public file_t {
 public:
  explicit holding_file_t(std::unique_ptr<file_t> inner) : inner_(std::move(inner)) {}

  // Writes from now on that touch [offset, offset + length) are held.
  void hold(int64_t offset, int64_t length) { held_spans_.push_back({offset, offset + length}); }
  // Makes every held write, in the order they came, and holds no more.
  void release();
  size_t held_writes() const { return held_.size(); }
  // Reads made while a write they touch was held.
  int64_t stale_reads() const { return stale_reads_; }
  // The offset and length of every read asked for since the file was opened or the last forget_reads.
  const std::vector<std::pair<int64_t, size_t>> &reads() const { return reads_; }
  void forget_reads() { reads_.clear(); }

  int64_t get_file_size() override { return inner_->get_file_size(); }
  void set_file_size(int64_t new_size) override { inner_->set_file_size(new_size); }
  void set_file_size_at_least(int64_t size) override { inner_->set_file_size_at_least(size); }
  void read_async(int64_t offset, size_t length, void *buf, file_account_t *account,
                  linux_iocallback_t *callback) override;
  void write_async(int64_t offset, size_t length, const void *buf, file_account_t *account,
                   linux_iocallback_t *callback, sync_mode_t sync_mode) override;
  void writev_async(int64_t offset, size_t length, std::vector<iovec> &&bufs, file_account_t *account,
                    linux_iocallback_t *callback) override;
  // A sync passes: a held write has not completed, so no caller counts on it being durable.
  void sync_async(file_account_t *account, linux_iocallback_t *callback) override {
    inner_->sync_async(account, callback);
  }
  void *create_account(int32_t priority, int32_t outstanding_requests_limit) override {
    return inner_->create_account(priority, outstanding_requests_limit);
  }
  void destroy_account(void *account) override { inner_->destroy_account(account); }
  bool self_check() override { return inner_->self_check(); }
  // The metablock writer's calls pass: the tests hold writes of data blocks only.
  blocking_file_t *blocking_calls() override { return inner_->blocking_calls(); }
  bool coop_lock_and_check() override { return inner_->coop_lock_and_check(); }

 private:
  struct span_t {
    int64_t begin;
    int64_t end;
    bool touches(int64_t offset, size_t length) const {
      return offset < end && begin < offset + static_cast<int64_t>(length);
    }
  };
  // True when the write is held: make runs once it is let go.
  bool held(int64_t offset, size_t length, std::function<void()> make);

  std::unique_ptr<file_t> inner_;
  std::vector<span_t> held_spans_;
  std::vector<span_t> held_writes_;
  std::vector<std::function<void()>> held_;
  int64_t stale_reads_ = 0;
  std::vector<std::pair<int64_t, size_t>> reads_;
};

// Opens the file at the path as filepath_file_opener_t does, inside a holding file.
class holding_file_opener_t : public serializer_file_opener_t {
 public:
  holding_file_opener_t(const std::string &path, disk_io_service_t *io) : inner_(path, io) {}

  // The file opened last; null before.
  holding_file_t *file() const { return file_; }

  std::string file_name() const override { return inner_.file_name(); }
  void create_temporary_file(std::unique_ptr<file_t> *file_out) override;
  void promote_to_permanent_path() override { inner_.promote_to_permanent_path(); }
  void open_existing_file(std::unique_ptr<file_t> *file_out) override;
  void remove_file() override { inner_.remove_file(); }

 private:
  void wrap(std::unique_ptr<file_t> *file_out);

  filepath_file_opener_t inner_;
  holding_file_t *file_ = nullptr;
};

}  // namespace serializer_test
