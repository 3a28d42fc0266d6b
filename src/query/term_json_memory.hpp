#pragma once
// The memory of a query's document, or of a function's received as JSON text: for a text of up to 3.5 KB, one heap
// block holds the document's pool and the pool's first chunk, sized to the text, so that the document takes one
// allocation of at most 32 KB (which the heap's thread caches serve) where a pool of its own would take its first 64 KB
// apart. What outgrows the first chunk takes chunks of 64 KB. The query's memory account is charged the first chunk as
// the 64 KB that a document's own pool starts with, so that the limits of queries fall where they fell.

#include <rapidjson/document.h>
#include <stddef.h>

#include <memory>

namespace ql {

class query_json_memory_t {
 public:
  using allocator_t = rapidjson::Document::AllocatorType;

  // No memory: a document given a null allocator makes one of its own.
  query_json_memory_t() = default;
  // A pool for the document of a query text of that many bytes; none for a longer text than it serves.
  explicit query_json_memory_t(size_t text_bytes);

  // The pool, or null; the documents that use it must be destroyed first.
  allocator_t *allocator() const { return pool_.get(); }
  // The bytes that the pool holds, its first chunk counted as 64 KB.
  size_t charged_bytes() const;

  // The bytes of the first chunk for a text of that many bytes, up to 3.5 KB: eight times the text (what its values
  // take at most) and 4 KB for what the walk of the query adds.
  static size_t first_chunk_bytes(size_t text_bytes);
  static constexpr size_t longest_pooled_text = 3584;

 private:
  struct pool_deleter_t {
    void operator()(allocator_t *pool) const;
  };
  std::unique_ptr<allocator_t, pool_deleter_t> pool_;
  size_t first_chunk_capacity_ = 0;
};

// A document whose values go to the memory's pool (to a pool of the document's own where the memory has none) and
// whose parse stack takes its memory straight from the heap, where the document would first allocate an allocator of
// its own for the stack.
rapidjson::Document pooled_document(const query_json_memory_t &memory);

}  // namespace ql
