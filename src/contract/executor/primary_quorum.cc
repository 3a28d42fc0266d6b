// The quorum tally of a primary.
#include "contract/executor/primary_quorum.hpp"

// One server can add to all three tallies at once, as primary, voter and temporary voter; servers
// in none of them change nothing.
void quorum_tally_t::add(const server_id_t &server) {
  if (contract_->primary && contract_->primary->server == server)
    primary_acked_ = true;
  if (contract_->voters.count(server) != 0)
    ++voter_acks_;
  if (contract_->temp_voters && contract_->temp_voters->count(server) != 0)
    ++temp_voter_acks_;
}

bool quorum_tally_t::reached() const {
  // Doubling the count keeps the majority strict: 2 of 4 voters give 4 > 4, which fails, while 3
  // give 6 > 4.
  return primary_acked_ && 2 * voter_acks_ > contract_->voters.size() &&
         (!contract_->temp_voters || 2 * temp_voter_acks_ > contract_->temp_voters->size());
}

bool contract_has_quorum(const contract_t &contract, const std::set<server_id_t> &servers) {
  quorum_tally_t tally(&contract);
  for (const server_id_t &server : servers) tally.add(server);
  return tally.reached();
}
