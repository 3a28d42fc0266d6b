#pragma once
// Uniform random integers. Each thread draws from its own generator, made on the thread's first draw and seeded
// from the system's random device (or reseeded, so that a simulation repeats its draws); the forms taking a
// generator draw from that one instead.

#include <stddef.h>
#include <stdint.h>

#include <random>

typedef std::mt19937_64 random_engine_t;

// A uniform value in [0, n); n must be positive (non-zero for the unsigned forms).
int randint(int n);
size_t randsize(size_t n);
uint64_t randuint64(uint64_t n);

// From now on the calling thread's draws are those of a generator seeded with `seed`.
void seed_thread_random(uint64_t seed);

int randint(random_engine_t *gen, int n);
size_t randsize(random_engine_t *gen, size_t n);
uint64_t randuint64(random_engine_t *gen, uint64_t n);
