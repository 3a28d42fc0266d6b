#include "query/term_json_memory.hpp"

#include <new>

static_assert(sizeof(rapidjson::Document::AllocatorType) % alignof(size_t) == 0, "a pool's first chunk follows it");

namespace ql {

namespace {

constexpr size_t later_chunk_bytes = size_t{64} << 10;
constexpr size_t walk_bytes = size_t{4} << 10;
constexpr size_t first_chunk_per_text_byte = 8;

// The bytes a document's parse stack starts with: room for the values of a small query.
constexpr size_t parse_stack_bytes = 1024;

// The pools' chunks and the parse stacks come from the C heap; the base allocator has no state, so all share this
// one.
rapidjson::CrtAllocator chunk_memory;

}  // namespace

size_t query_json_memory_t::first_chunk_bytes(size_t text_bytes) {
  return text_bytes * first_chunk_per_text_byte + walk_bytes;
}

query_json_memory_t::query_json_memory_t(size_t text_bytes) {
  if (text_bytes > longest_pooled_text) {
    return;
  }
  const size_t chunk_bytes = first_chunk_bytes(text_bytes);
  void *const block = ::operator new(sizeof(allocator_t) + chunk_bytes);
  char *const chunk = static_cast<char *>(block) + sizeof(allocator_t);
  pool_.reset(new (block) allocator_t(chunk, chunk_bytes, later_chunk_bytes, &chunk_memory));
  first_chunk_capacity_ = pool_->Capacity();
}

size_t query_json_memory_t::charged_bytes() const {
  return pool_->Capacity() - first_chunk_capacity_ + later_chunk_bytes;
}

void query_json_memory_t::pool_deleter_t::operator()(allocator_t *pool) const {
  // The pool frees the chunks it added; the first one goes with the block.
  pool->~allocator_t();
  ::operator delete(pool);
}

rapidjson::Document pooled_document(const query_json_memory_t &memory) {
  return rapidjson::Document(memory.allocator(), parse_stack_bytes, &chunk_memory);
}

}  // namespace ql
