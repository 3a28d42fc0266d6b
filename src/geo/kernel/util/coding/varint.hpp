#pragma once
// The kernel's variable-length integers: 7 bits a byte, least significant group first, the high bit set on every
// byte but the last (1 to 5 bytes for 32-bit values, 1 to 10 for 64-bit ones). The parsers return the position
// after the varint, or null when the bytes do not form one.

#include <stdint.h>

#include <string>

namespace geo::Varint {

constexpr int kMax32 = 5;
constexpr int kMax64 = 10;

char *Encode32(char *p, uint32_t v);
char *Encode64(char *p, uint64_t v);
int Length32(uint32_t v);
int Length64(uint64_t v);
void Append32(std::string *text, uint32_t v);
void Append64(std::string *text, uint64_t v);

// Unbounded: the caller knows that 5 (10) bytes are readable.
const char *Parse32(const char *p, uint32_t *value);
const char *Parse64(const char *p, uint64_t *value);
const char *Parse32WithLimit(const char *p, const char *limit, uint32_t *value);
const char *Parse64WithLimit(const char *p, const char *limit, uint64_t *value);

// The varint that ends just before p, never looking before base: its first byte, or null.
const char *Parse32Backward(const char *p, const char *base, uint32_t *value);
const char *Parse64Backward(const char *p, const char *base, uint64_t *value);
const char *Skip32Backward(const char *p, const char *base);
const char *Skip64Backward(const char *p, const char *base);

// Two 32-bit values in one varint, nibble i of a and of b sharing byte i.
void AppendTwo32(std::string *text, uint32_t a, uint32_t b);
const char *ParseTwo32(const char *p, uint32_t *a, uint32_t *b);

}  // namespace geo::Varint
