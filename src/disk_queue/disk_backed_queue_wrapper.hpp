#pragma once
// A first-in, first-out queue of values that keeps their serialized forms in memory up to a byte budget and spills
// the rest to a disk-backed queue of its own, created on first need. While the queue spills, every push goes to the
// file and a background coroutine moves messages back into memory as the budget allows; once the file is empty and
// every value is in memory again the file is removed. The consumer takes values as a passive producer's items, in
// push order, whichever way they went. Used on the thread that made it, from coroutines.

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "base/archive/archive.hpp"
#include "base/archive/stl_types.hpp"
#include "base/archive/vector_stream.hpp"
#include "base/errors.hpp"
#include "base/serializer_file_path.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/mutex.hpp"
#include "core/concurrency/queue/passive_producer.hpp"
#include "disk_queue/disk_backed_queue.hpp"
#include "runtime/coroutines.hpp"

class disk_io_service_t;
class perfmon_collection_t;

template <class T>
class disk_backed_queue_wrapper_t final : public passive_producer_t<T> {
 public:
  // Nothing is created on disk until the memory budget (bytes of serialized values) is used up.
  disk_backed_queue_wrapper_t(disk_io_service_t *io_backender, const serializer_file_path_t &filename,
                              perfmon_collection_t *stats_parent, int64_t memory_budget)
      : passive_producer_t<T>(&available_),
        memory_free_space_(memory_budget),
        notify_when_room_in_memory_queue_(nullptr),
        items_in_queue_(0),
        io_backender_(io_backender),
        filename_(filename),
        stats_parent_(stats_parent) {}

  // Stops the refill coroutine first; the disk queue then removes its file.
  ~disk_backed_queue_wrapper_t() override {
    drainer_.drain();
    disk_queue_.reset();
  }

  disk_backed_queue_wrapper_t(const disk_backed_queue_wrapper_t &) = delete;
  disk_backed_queue_wrapper_t &operator=(const disk_backed_queue_wrapper_t &) = delete;

  void push(const T &value) {
    auto message = std::make_unique<write_message_t>();
    serialize<cluster_version_t::CLUSTER>(message.get(), value);
    mutex_t::acq_t push_acq(&push_lock_, false);
    ++items_in_queue_;
    if (disk_queue_ != nullptr) {
      disk_queue_->push(*message);
    } else if (memory_free_space_ > 0) {
      memory_free_space_ -= static_cast<int64_t>(message->size());
      memory_queue_.push_back(std::move(message));
      available_.set_available(true);
    } else {
      disk_queue_ = std::make_unique<disk_backed_queue_t>(io_backender_, filename_.permanent_path(), stats_parent_);
      disk_queue_->push(*message);
      coro_t::spawn_sometime([this, lock = drainer_.lock()]() { refill_memory(lock); });
    }
  }

  // Every value pushed and not yet taken: in memory, on disk, or on its way between them.
  uint64_t size() const { return items_in_queue_; }
  // Whether values are kept on disk at the moment.
  bool is_spilling() const { return disk_queue_ != nullptr; }

  T pop() override {
    guarantee(!memory_queue_.empty());
    std::unique_ptr<write_message_t> message = std::move(memory_queue_.front());
    memory_queue_.pop_front();
    memory_free_space_ += static_cast<int64_t>(message->size());
    --items_in_queue_;
    if (memory_queue_.empty())
      available_.set_available(false);
    if (notify_when_room_in_memory_queue_ != nullptr)
      notify_when_room_in_memory_queue_->pulse_if_not_already_pulsed();

    vector_stream_t bytes;
    guarantee(send_write_message(&bytes, message.get()) == 0);
    std::vector<char> buffer;
    bytes.swap(&buffer);
    vector_read_stream_t stream(std::move(buffer));
    T value;
    guarantee_deserialization(deserialize<cluster_version_t::CLUSTER>(&stream, &value), "disk backed queue wrapper");
    return value;
  }

 private:
  // Moves messages from the disk queue into memory while the budget allows, until the disk queue is empty or the
  // wrapper is destroyed. The check for an empty disk queue and its removal happen under the push lock, so no push
  // is writing to the file meanwhile and a new file of the same name is made only after the old one is gone.
  void refill_memory(auto_drainer_t::lock_t lock) {
    try {
      for (;;) {
        {
          mutex_t::acq_t push_acq(&push_lock_, false);
          if (disk_queue_->empty()) {
            guarantee(items_in_queue_ == memory_queue_.size());
            // The queue counts as spilling until its file is gone.
            delete disk_queue_.get();
            static_cast<void>(disk_queue_.release());
            return;
          }
        }
        auto message = std::make_unique<write_message_t>();
        copying_viewer_t viewer(message.get());
        disk_queue_->pop(&viewer);
        if (memory_free_space_ <= 0) {
          cond_t room;
          guarantee(notify_when_room_in_memory_queue_ == nullptr);
          notify_when_room_in_memory_queue_ = &room;
          try {
            wait_interruptible(&room, lock.get_drain_signal());
          } catch (const interrupted_exc_t &) {
            notify_when_room_in_memory_queue_ = nullptr;
            throw;
          }
          notify_when_room_in_memory_queue_ = nullptr;
        }
        memory_free_space_ -= static_cast<int64_t>(message->size());
        memory_queue_.push_back(std::move(message));
        available_.set_available(true);
      }
    } catch (const interrupted_exc_t &) {
      // The wrapper is being destroyed; it removes the disk queue itself.
    }
  }

  producer_availability_t available_;
  mutex_t push_lock_;
  // Present only while values spill.
  std::unique_ptr<disk_backed_queue_t> disk_queue_;
  std::deque<std::unique_ptr<write_message_t>> memory_queue_;
  int64_t memory_free_space_;
  // Set only while the refill coroutine waits for room in memory.
  cond_t *notify_when_room_in_memory_queue_;
  uint64_t items_in_queue_;
  disk_io_service_t *io_backender_;
  serializer_file_path_t filename_;
  perfmon_collection_t *stats_parent_;
  auto_drainer_t drainer_;
};
