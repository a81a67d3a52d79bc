/*
 * Mixes 64-bit values in two ways: SplitMix64 for numbers and FNV-1a for bytes, both in unsigned
 * arithmetic that wraps modulo 2^64.
 */
#include "mixing.h"

namespace vek {

namespace {

constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

uint64_t finish(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace

uint64_t splitMix64(uint64_t value) {
    return finish(value + kGolden);
}

uint64_t splitMix64(uint64_t* state) {
    *state += kGolden;
    // The state advances before mixing, so the first output from state s equals splitMix64(s) by
    // value.
    return finish(*state);
}

uint64_t fnv1a64(const std::string& text) {
    return fnv1a64(text.data(), text.size());
}

uint64_t fnv1a64(const void* bytes, size_t size, uint64_t hash) {
    const unsigned char* byte = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        hash ^= byte[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace vek
