// Feeds finite matrices to the low-rank step on both routes: sparse ones
// with whole rows and columns at zero, clusters of equal values, rank-
// deficient and duplicated columns, tiny and wide shapes. Whatever the
// matrix, the step prints one rank line no larger than min(m, n) and writes
// a finite X; with nothing to shrink, X gives back the matrix.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "module/solver/shrink_singular_values.h"
#include "hosts/standalone/standalone_host.h"

namespace {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    int below(int limit) { return byte() % limit; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// Centred ratings and what the solver makes of them: a few repeated values
// (equal singular values), zeros, and now and then a finer value.
double entry(ByteReader& in) {
    static const double palette[] = {0.0, 0.0, 0.0, -2.0, -1.0, 1.0, 2.0, 2.7, 0.5, -0.5};
    const uint8_t code = in.byte();
    if (code < 200) {
        return palette[code % 10];
    }
    return (static_cast<double>(code) - 227.0) / 13.0 + static_cast<double>(in.byte()) * 1e-3;
}

[[noreturn]] void fail(const char* what, int m, int n) {
    std::fprintf(stderr, "low-rank step on a %d x %d matrix: %s\n", m, n, what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    const int m = 1 + in.below(64);
    const int n = 1 + in.below(64);
    const int emptyRowEvery = in.below(4);  // 0: none; else every 2nd, 3rd or 4th row
    const int emptyColEvery = in.below(4);
    const int copyColEvery = in.below(5);
    const double shrinkChoices[] = {0.0, 0.25, 1.0, 2.0, 5.0};
    const double shrink = shrinkChoices[in.below(5)];

    std::vector<double> T(static_cast<size_t>(m) * static_cast<size_t>(n), 0.0);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < m; ++i) {
            const bool emptyRow = emptyRowEvery > 0 && i % (emptyRowEvery + 1) == 0;
            const bool emptyCol = emptyColEvery > 0 && j % (emptyColEvery + 1) == 0;
            double& t = T[static_cast<size_t>(i + j * m)];
            if (copyColEvery > 0 && j > 0 && j % (copyColEvery + 1) == 0) {
                t = T[static_cast<size_t>(i + (j - 1) * m)];
            } else if (!emptyRow && !emptyCol) {
                t = entry(in);
            }
        }
    }
    double norm2 = 0.0;
    for (double t : T) {
        norm2 += t * t;
    }

    for (LowRankRoute route : {LowRankRoute::svd, LowRankRoute::gram}) {
        vek::standalone::Host host;
        std::vector<double> X(T.size(), NAN);
        shrinkSingularValues(T.data(), m, n, shrink, X.data(), route);
        const std::string console = host.takeConsole();
        int rank = -1;
        if (std::sscanf(console.c_str(), "Rank of X = %d\n", &rank) != 1 || rank < 0 ||
            rank > (m < n ? m : n) || console.find('\n') + 1 != console.size()) {
            fail("not one rank line within min(m, n)", m, n);
        }
        double error2 = 0.0;
        for (size_t k = 0; k < X.size(); ++k) {
            if (!std::isfinite(X[k])) {
                fail("non-finite X", m, n);
            }
            const double d = X[k] - T[k];
            error2 += d * d;
        }
        if (shrink == 0.0 && !(error2 <= 1e-20 * (1.0 + norm2))) {
            fail("X is not the matrix with nothing to shrink", m, n);
        }
    }
    return 0;
}
