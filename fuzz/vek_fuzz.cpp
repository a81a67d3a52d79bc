// Feeds arbitrary argument lists to mexFunction through the standalone host.
// Whatever the input, a call must either fail with a host error or return
// three m x n finite outputs, and leave no array behind.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "hosts/standalone/standalone_host.h"

namespace {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() {
        return position_ < size_ ? data_[position_++] : 0;
    }
    size_t below(size_t limit) {
        return byte() % limit;
    }
    // Mostly ratings-like values; with awkward set, NaN, infinities, signed
    // zeros and extremes as well.
    double value(bool awkward) {
        const uint8_t code = byte();
        if (!awkward) {
            return static_cast<double>(code % 6) + (code % 7 == 0 ? 0.5 : 0.0);
        }
        switch (code % 16) {
            case 0:
                return std::numeric_limits<double>::quiet_NaN();
            case 1:
                return std::numeric_limits<double>::infinity();
            case 2:
                return -std::numeric_limits<double>::infinity();
            case 3:
                return -0.0;
            case 4:
                return 1e300;
            case 5:
                return -1e-300;
            case 6:
                return static_cast<double>(static_cast<int8_t>(byte())) / 7.0;
            default:
                return static_cast<double>(code % 6);
        }
    }
    // Iteration counts stay small so that one input runs quickly; the
    // special values cover truncation and overflow of the count.
    double iterations() {
        const uint8_t code = byte();
        switch (code % 8) {
            case 0:
                return 2147483648.0;
            case 1:
                return std::numeric_limits<double>::infinity();
            case 2:
                return std::numeric_limits<double>::quiet_NaN();
            case 3:
                return -3.0;
            case 4:
                return 0.5;
            default:
                return static_cast<double>(code % 4) + 0.7;
        }
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

const vek::standalone::ArrayClass kClasses[] = {
    vek::standalone::ArrayClass::Single, vek::standalone::ArrayClass::Int32, vek::standalone::ArrayClass::Logical,
    vek::standalone::ArrayClass::Char,   vek::standalone::ArrayClass::Cell,  vek::standalone::ArrayClass::Struct,
};

const mxArray* makeInput(vek::standalone::Host& host, ByteReader& in, bool isParams) {
    const uint8_t kind = in.byte();
    std::vector<size_t> dims = {in.below(9), in.below(9)};
    if (kind % 29 == 1) {
        dims.push_back(1 + in.below(3));
    }
    if (kind % 13 == 1) {
        return host.array(kClasses[in.below(6)], dims);
    }
    if (kind % 17 == 1) {
        return host.array(vek::standalone::ArrayClass::Double, dims, true, false);
    }
    if (kind % 19 == 1) {
        return host.array(vek::standalone::ArrayClass::Double, dims, false, true);
    }
    if (dims.size() > 2) {
        return host.array(vek::standalone::ArrayClass::Double, dims);
    }
    // Ratings with NaN or Inf are refused up front, so most inputs are kept
    // clean enough to reach the solver.
    const bool awkward = isParams || kind % 4 == 0;
    std::vector<double> values(dims[0] * dims[1]);
    for (size_t k = 0; k < values.size(); ++k) {
        values[k] = (isParams && k == 3) ? in.iterations() : in.value(awkward);
    }
    return host.matrix(dims[0], dims[1], values);
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "vek_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    vek::standalone::Host host;
    const uint8_t counts = in.byte();
    const int nlhs = counts % 11 == 0 ? static_cast<int>(counts % 5) : 3;
    const int nrhs = counts % 7 == 0 ? static_cast<int>(counts % 5) : 3;

    std::vector<const mxArray*> inputs;
    for (int i = 0; i < nrhs; ++i) {
        inputs.push_back(makeInput(host, in, i == 2));
    }
    // Matching shapes are the interesting case for the solver: often reuse
    // the ratings' shape for the locations.
    if (nrhs == 3 && in.byte() % 2 == 0) {
        const size_t m = vek::standalone::Host::rows(inputs[0]);
        const size_t n = vek::standalone::Host::columns(inputs[0]);
        std::vector<double> locations(m * n);
        const bool awkward = in.byte() % 2 == 0;
        for (double& v : locations) {
            v = in.value(awkward);
        }
        inputs[1] = host.matrix(m, n, locations);
    }

    const vek::standalone::CallResult result = host.call(nlhs, inputs);
    check(host.temporaryArrayCount() == 0, "arrays left behind");
    check(!result.interrupted, "unexpected interrupt");
    if (result.failed) {
        check(!result.errorMessage.empty(), "error without a message");
        return 0;
    }
    check(nlhs == 3 && nrhs == 3, "call with wrong counts succeeded");
    const size_t m = vek::standalone::Host::rows(inputs[0]);
    const size_t n = vek::standalone::Host::columns(inputs[0]);
    for (const mxArray* output : result.outputs) {
        check(output != nullptr, "missing output");
        check(vek::standalone::Host::rows(output) == m && vek::standalone::Host::columns(output) == n,
              "output of the wrong shape");
        for (double v : vek::standalone::Host::values(output)) {
            check(std::isfinite(v), "non-finite output from a successful call");
        }
    }
    return 0;
}
