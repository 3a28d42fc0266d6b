// Handing out and releasing outstanding-query ids.
#include "query/query_id.hpp"

#include "base/errors.hpp"

query_id_t::query_id_t(outstanding_query_ids_t *_parent) : parent(_parent), value_(parent->next_query_id++) {
  const query_id_t *last_newest = parent->outstanding_query_ids.tail();
  guarantee(last_newest == nullptr || last_newest->value() < value_);
  parent->outstanding_query_ids.push_back(this);
}

query_id_t::query_id_t(query_id_t &&other) noexcept
    : intrusive_list_node_t<query_id_t>(std::move(other)), parent(other.parent), value_(other.value_) {
  other.parent = nullptr;
}

query_id_t::~query_id_t() {
  if (parent == nullptr)
    return;
  guarantee(in_a_list());
  // The ids are held in the order they were taken, so the oldest is the head; the variable, which always holds its
  // value, is not asked, since each view of it is allocated.
  const bool oldest = parent->outstanding_query_ids.head() == this;
  parent->outstanding_query_ids.remove(this);
  if (oldest) {
    const query_id_t *next_outstanding_id = parent->outstanding_query_ids.head();
    if (next_outstanding_id == nullptr) {
      parent->oldest_outstanding_query_id.set_value(parent->next_query_id);
    } else {
      guarantee(next_outstanding_id->value() > value_);
      parent->oldest_outstanding_query_id.set_value(next_outstanding_id->value());
    }
  }
}

uint64_t query_id_t::value() const {
  guarantee(in_a_list());
  return value_;
}

outstanding_query_ids_t::outstanding_query_ids_t() : next_query_id(0), oldest_outstanding_query_id(0) {}

void outstanding_query_ids_t::wait_for_older_queries(const query_id_t &id, const signal_t *interruptor) {
  const uint64_t own = id.value();
  oldest_outstanding_query_id.get_watchable()->run_until_satisfied(
      [own](const uint64_t &oldest) { return oldest == own; }, interruptor);
}
