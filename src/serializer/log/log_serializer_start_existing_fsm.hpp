#pragma once
// The opening of an existing data file, as a state machine driven by the callbacks of the managers: the static
// header, the managers, the newest metablock, the LBA index, then the reconstruction of the data-block manager's
// live blocks from the index (a message to itself every 1024 block ids keeps the thread responsive).

#include "runtime/thread_message.hpp"
#include "serializer/log/lba/lba_list.hpp"
#include "serializer/log/metablock.hpp"
#include "serializer/log/metablock_manager.hpp"
#include "serializer/log/static_header.hpp"
#include "serializer_types/types.hpp"

class cond_t;
class log_serializer_t;
class serializer_file_opener_t;

class ls_start_existing_fsm_t final : public static_header_read_callback_t,
                                      public metablock_read_callback_t,
                                      public lba_list_t::ready_callback_t,
                                      public linux_thread_message_t {
 public:
  explicit ls_start_existing_fsm_t(log_serializer_t *serializer);
  ls_start_existing_fsm_t(const ls_start_existing_fsm_t &) = delete;
  ls_start_existing_fsm_t &operator=(const ls_start_existing_fsm_t &) = delete;

  // Opens the file through the opener and starts the machine. True when it finished at once (it has then deleted
  // itself); ready_cond is pulsed when the store is ready in either case.
  bool run(serializer_file_opener_t *file_opener, cond_t *ready_cond);

 private:
  enum state_t {
    state_start = 1,
    state_waiting_for_static_header = 2,
    state_static_header_read = 3,
    state_waiting_for_metablock = 4,
    state_metablock_read = 5,
    state_waiting_for_lba = 6,
    state_lba_ready = 7,
    state_reconstruct = 8,
    state_finish = 9,
    state_done = 10
  };

  ~ls_start_existing_fsm_t() override {}

  // Runs states until one must wait. True when the machine is done.
  bool next_starting_up_step();

  void on_static_header_read() override;
  void on_metablock_read() override;
  void on_lba_ready() override;
  // The message the machine posts to itself during reconstruction.
  void on_thread_switch() override;

  log_serializer_t *const ser_;
  state_t start_existing_state_;
  // Named as the check of the newest metablock reads.
  bool metablock_found;
  log_serializer_metablock_t metablock_buffer_;
  // The next block id that reconstruction looks at.
  block_id_t next_block_to_reconstruct_;
  cond_t *to_signal_when_done_;
};
