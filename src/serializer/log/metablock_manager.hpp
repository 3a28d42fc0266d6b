#pragma once
// The metablock manager of a data file: the ring of metablock slots in the file's first extent. It prepares the
// slots of a new file, finds the newest metablock with a valid checksum at start-up and writes each new metablock
// into the slot after the previous one, so the newest state on disk is never overwritten.
//
// Writes go through one writer, which runs its rounds back to back on a blocking thread of the file's disk stack
// (the slots' extent is touched by nothing else), so that a round waits neither in the stack nor for the store's
// busy thread. Each round is a sync of the file, then the write of the newest of the metablocks asked for since the
// last round. That sync makes durable both the metablock written the round before and the blocks of the ones now
// asked for (their callers wrote them before asking), and the newest metablock holds every change of the older
// ones, which are not written at all. A writer that had no requests during its last round syncs after the write as
// well, so that a lone request is durable in one round; a busy one leaves that sync to its next round (or to a sync
// of its own, when no request comes). A caller's callback comes, on the manager's thread, once a sync after the
// write that holds its metablock has completed. So under load one sync serves each round, and at most one
// metablock written is not yet known to be durable. A failed call ends the process as a failed disk action does.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "base/time.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "disk/file.hpp"
#include "runtime/blocker_pool.hpp"
#include "runtime/blocking_mutex.hpp"
#include "serializer/buf_ptr.hpp"

class extent_manager_t;

struct metablock_read_callback_t {
  virtual void on_metablock_read() = 0;
  virtual ~metablock_read_callback_t() {}
};

struct metablock_write_callback_t {
  virtual void on_metablock_write() = 0;
  virtual ~metablock_write_callback_t() {}
};

// The largest number of slot places in the first extent (the first place is the static header's).
constexpr int64_t METABLOCK_MAX_PLACES = 8;
constexpr int64_t METABLOCK_SLOT_SIZE = 4096;
// The on-disk format version written into every slot, and the oldest one still read.
constexpr uint32_t METABLOCK_FORMAT_VERSION = 8;
constexpr uint32_t METABLOCK_OLDEST_FORMAT_VERSION = 2;

// One slot as stored: the header, the payload, zeros to 4096 bytes.
template <class metablock_t>
struct __attribute__((packed)) crc_metablock_t {
  static constexpr size_t HEADER_SIZE = 24;
  static constexpr size_t RESERVED_SIZE = METABLOCK_SLOT_SIZE - HEADER_SIZE - sizeof(metablock_t);

  char magic_marker[8];
  uint32_t format_version;
  uint32_t crc;
  int64_t sequence;
  metablock_t metablock;
  char reserved[RESERVED_SIZE];

  // Sets the version, the magic, the sequence and the payload, then the checksum.
  void prepare(uint32_t version, const metablock_t *mb, int64_t seq);
  // The checksum over the version, the sequence and the payload.
  uint32_t compute_own_crc() const;
  bool check_crc() const { return compute_own_crc() == crc; }
};

template <class metablock_t>
class metablock_manager_t {
 public:
  explicit metablock_manager_t(extent_manager_t *em);
  ~metablock_manager_t();
  metablock_manager_t(const metablock_manager_t &) = delete;
  metablock_manager_t &operator=(const metablock_manager_t &) = delete;

  // Prepares the slots of a new file: zeroes them all and writes the first metablock, sequence 1, into the first.
  // In a coroutine; waits.
  static void create(file_t *file, int64_t extent_size, metablock_t *initial);

  // Finds the newest valid metablock in a coroutine of its own, then calls the callback. Always returns false: the
  // caller waits for the callback. *mb_found is false when no slot is valid. The file must have blocking calls;
  // the manager's thread is the one this is called on.
  bool start_existing(file_t *file, bool *mb_found, metablock_t *mb_out, metablock_read_callback_t *cb);

  // Asks for the metablock to be written (after those asked for before it, or in place of them), then calls the
  // callback once it, or a newer one, is durable. Every block the metablock refers to must have been written. The
  // metablock must stay as it is until the callback. Always returns false: the caller waits for the callback.
  bool write_metablock(metablock_t *mb, metablock_write_callback_t *cb);

  // With no callback still to come. In a coroutine: waits until the writer has left its blocking thread.
  void shutdown();

 private:
  enum state_t { state_unstarted = 0, state_reading = 1, state_ready = 2, state_shut_down = 3 };
  class writer_job_t;
  class report_t;

  // The write position in the ring.
  struct head_t {
    explicit head_t(metablock_manager_t *manager);
    // The next slot, wrapping from the last to the first.
    void advance();
    void push();
    void pop();
    int64_t offset() const;

    uint32_t mb_slot;
    uint32_t saved_mb_slot;
    bool wraparound;
    metablock_manager_t *mgr;
  };

  // A metablock asked for and the caller to tell once it is durable.
  struct request_t {
    metablock_t *mb;
    metablock_write_callback_t *cb;
    // When it was asked for, while the write path's stages are timed.
    ticks_t asked_at;
  };

  void co_start_existing(file_t *file, bool *mb_found, metablock_t *mb_out);
  // The writer's rounds, on a blocking thread, until a sync finds no request waiting or a call fails.
  void run_rounds();
  // Calls the callbacks of the requests, whose metablock is durable.
  void tell_durable(const std::vector<request_t> &durable);

  // Guards the two below, which the writer's thread and the manager's share.
  blocking_mutex_t waiting_lock_;
  // Asked for since the writer's last round.
  std::vector<request_t> waiting_;
  // From the request that starts the writer until it finds no request waiting.
  bool writer_running_ = false;

  // The writer's alone while it runs.
  head_t head_;
  int64_t next_version_number_;
  scoped_device_block_aligned_ptr_t<crc_metablock_t<metablock_t> > mb_buffer_;
  extent_manager_t *const extent_manager_;
  std::vector<int64_t> metablock_offsets_;
  state_t state_;
  file_t *dbfile_;
  // Where the writer's reports reach the manager's thread.
  std::unique_ptr<blocker_pool_t::completions_t> reports_;
  // Each run of the writer holds a lock until its last report is handled. Declared last: drained first.
  auto_drainer_t writer_drainer_;
};
