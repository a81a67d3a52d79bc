// The 64-bit mixing behind every seed of vek: jobs' seeds from their keys,
// the attack streams' states, the sample of users, the detectors' hashes.

#ifndef VEK_COMMON_MIXING_H
#define VEK_COMMON_MIXING_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vek {

// SplitMix64's output function (Steele, Lea and Flood; as Vigna's
// splitmix64.c): a fixed bijection of 64-bit values whose outputs look
// independent even for neighbouring inputs.
uint64_t splitMix64(uint64_t value);

// The SplitMix64 generator: advances state and returns its next output.
uint64_t splitMix64(uint64_t* state);

// 64-bit FNV-1a of the bytes of text.
uint64_t fnv1a64(const std::string& text);

// FNV-1a's starting value (its offset basis).
constexpr uint64_t kFnv1a64Start = 0xcbf29ce484222325ULL;

// 64-bit FNV-1a of size bytes, going on from hash: a hash of several
// pieces is that of their bytes one after the other.
uint64_t fnv1a64(const void* bytes, size_t size, uint64_t hash = kFnv1a64Start);

}  // namespace vek

#endif
