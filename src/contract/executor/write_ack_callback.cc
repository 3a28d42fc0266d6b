// The write-acknowledgement rule of a primary.
#include "contract/executor/write_ack_callback.hpp"

#include <utility>

write_ack_callback_t::write_ack_callback_t(write_response_t *response_out, write_durability_t durability,
                                           write_acks_t mode, const contract_t *contract)
    : tally_(contract), durability_(durability), mode_(mode), response_out_(response_out) {}

void write_ack_callback_t::on_replica_ack(const server_id_t &server, write_response_t &response) {
  // Once settled, later acks are ignored, so they cannot replace the response already handed out.
  if (result.is_pulsed())
    return;
  // In the other mode the tally is skipped and the first ack settles the write.
  if (mode_ == write_acks_t::MAJORITY) {
    tally_.add(server);
    if (!tally_.reached())
      return;
  }
  *response_out_ = std::move(response);
  // Pulsed after the response is stored, so whoever waits on the result finds it filled in.
  result.pulse(true);
}

void write_ack_callback_t::on_write_finished() {
  if (!result.is_pulsed())
    result.pulse(false);
}
