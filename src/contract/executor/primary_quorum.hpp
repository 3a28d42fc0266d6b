#pragma once
// The quorum rule of a primary: a set of servers is a quorum of a contract when it holds the contract's primary and
// strict majorities of its voters and, while the voters change, of its temporary voters. The tally counts servers
// one by one, as their acknowledgements of a write arrive.

#include <set>

#include "contract/contract_metadata.hpp"

class quorum_tally_t {
 public:
  explicit quorum_tally_t(const contract_t *contract) : contract_(contract) {}

  // Each server once.
  void add(const server_id_t &server);
  bool reached() const;

 private:
  const contract_t *contract_;
  bool primary_acked_ = false;
  size_t voter_acks_ = 0;
  size_t temp_voter_acks_ = 0;
};

bool contract_has_quorum(const contract_t &contract, const std::set<server_id_t> &servers);
