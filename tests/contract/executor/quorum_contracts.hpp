#pragma once
// Test helper for the quorum rules of a primary: servers told apart by their first byte, the primary p among them,
// and contracts of p with given voters and temporary voters.

#include <optional>
#include <set>

#include "contract/contract_test_values.hpp"

namespace quorum_test {

inline const server_id_t p = contract_test::server(1), a = contract_test::server(2), b = contract_test::server(3),
                         c = contract_test::server(4), d = contract_test::server(5), e = contract_test::server(6);

inline contract_t with(std::set<server_id_t> voters,
                       std::optional<std::set<server_id_t>> temp_voters = std::nullopt) {
  contract_t contract;
  contract.voters = voters;
  contract.temp_voters = temp_voters;
  contract.primary = contract_t::primary_t{p, std::nullopt};
  return contract;
}

}  // namespace quorum_test
