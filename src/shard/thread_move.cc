// Which reads and writes go between threads of this process as objects, and what a copy needs before it goes. A
// function of the query in a read (a transform, a terminal) keeps it to its bytes: its compiled terms belong to the
// query that compiled them. A write's function (an update's, a conflict function) goes as the bytes of its wire
// form, compiled on the receiving thread as when read from a message, and the rest of the write as it is.

#include <variant>

#include "shard/protocol.hpp"

namespace {

// The kinds that do not go as objects.
template <class op_t>
bool moves(const op_t &) {
  return false;
}

template <class read_with_transforms_t>
bool holds_no_function(const read_with_transforms_t &read) {
  return read.transforms.empty() && !read.terminal.has_value();
}

bool moves(const point_read_t &) { return true; }
bool moves(const rget_read_t &read) { return holds_no_function(read); }
bool moves(const intersecting_geo_read_t &read) { return holds_no_function(read); }
bool moves(const nearest_geo_read_t &) { return true; }
bool moves(const distribution_read_t &) { return true; }
bool moves(const dummy_read_t &) { return true; }

bool moves(const batched_replace_t &) { return true; }
bool moves(const batched_insert_t &) { return true; }
bool moves(const point_write_t &) { return true; }
bool moves(const point_delete_t &) { return true; }
bool moves(const sync_t &) { return true; }
bool moves(const dummy_write_t &) { return true; }

// The options a read takes compile again on the receiving thread.
template <class op_t>
void prepare(op_t *) {}

void prepare(rget_read_t *read) { read->optargs.prepare_for_another_thread(); }
void prepare(intersecting_geo_read_t *read) { read->optargs.prepare_for_another_thread(); }
void prepare(nearest_geo_read_t *read) { read->optargs.prepare_for_another_thread(); }
void prepare(batched_replace_t *write) {
  write->f.prepare_for_another_thread();
  write->optargs.prepare_for_another_thread();
}
void prepare(batched_insert_t *write) {
  if (write->conflict_func.has_value())
    write->conflict_func->prepare_for_another_thread();
}

}  // namespace

bool read_t::moves_between_threads() const {
  return std::visit([](const auto &op) { return moves(op); }, read.as_variant());
}

void read_t::prepare_for_another_thread() {
  std::visit([](auto &op) { prepare(&op); }, read.as_variant());
}

bool write_t::moves_between_threads() const {
  return std::visit([](const auto &op) { return moves(op); }, write.as_variant());
}

void write_t::prepare_for_another_thread() {
  std::visit([](auto &op) { prepare(&op); }, write.as_variant());
}
