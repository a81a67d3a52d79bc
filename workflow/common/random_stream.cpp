#include "random_stream.h"

namespace vek {

namespace {

uint64_t rotateLeft(uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

}  // namespace

RandomStream::RandomStream(uint64_t seed) {
    uint64_t state = seed;
    for (uint64_t& word : s_)
        word = splitMix64(&state);
}

RandomStream::RandomStream(uint64_t s0, uint64_t s1, uint64_t s2, uint64_t s3)
    : s_{s0, s1, s2, s3} {}

uint64_t RandomStream::next() {
    const uint64_t result = rotateLeft(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotateLeft(s_[3], 45);
    return result;
}

double RandomStream::uniform() {
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

uint64_t RandomStream::below(uint64_t bound) {
    // 2^64 mod bound, computed in 64 bits: the raw values under it are the
    // surplus that would make small residues likelier.
    const uint64_t threshold = (0 - bound) % bound;
    for (;;) {
        const uint64_t r = next();
        if (r >= threshold)
            return r % bound;
    }
}

double RandomStream::normal() {
    // Summed left to right: a fixed order of IEEE additions.
    double sum = 0.0;
    for (int k = 0; k < 12; ++k)
        sum += uniform();
    return sum - 6.0;
}

}  // namespace vek
