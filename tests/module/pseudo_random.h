#ifndef VEK_TESTS_PSEUDO_RANDOM_H
#define VEK_TESTS_PSEUDO_RANDOM_H

#include <cstddef>
#include <vector>

// Deterministic values in [-1, 1) from a plain linear congruential
// sequence: the same matrices on every machine, without a generator's
// distribution in between.
inline std::vector<double> pseudoRandom(std::size_t count, unsigned seed) {
    std::vector<double> values(count);
    unsigned state = seed;
    for (double& v : values) {
        state = state * 1103515245u + 12345u;
        v = static_cast<double>((state >> 8) % 20000u) / 10000.0 - 1.0;
    }
    return values;
}

#endif
