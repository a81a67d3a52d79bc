/*
 * Screens the three inputs of a call before the gateway reads their data or narrows their sizes to
 * int32. The checks run from cheap to costly: class and dimensions of each array, then the sizes
 * against the limit and each other, and last a scan of the ratings. Each step relies on the ones
 * before it, and the first failure fills the error record and ends the checking.
 */
#include "input_checks.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

const char kBadInput[] = "VEK:badInput";
const size_t kMaxCount = 2147483647u;  // the solver indexes with int32

// Stores the pointer, not a copy, so the identifier must outlive the call; string literals do. The
// message is written separately by the caller.
void fail(InputError* error, const char* identifier) {
    error->identifier = identifier;
}

// Describes the class of an array that is not a full real double matrix.
void describeClass(const mxArray* array, char* buffer, size_t size) {
    // The prefixes explain a refusal the class name alone would not: a sparse complex array reads
    // "sparse complex double".
    const char* sparse = mxIsSparse(array) ? "sparse " : "";
    const char* complex = mxIsComplex(array) ? "complex " : "";
    std::snprintf(buffer, size, "%s%s%s", sparse, complex, mxGetClassName(array));
}

bool checkMatrix(const mxArray* array, const char* name, InputError* error) {
    if (!mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array)) {
        char what[64];
        describeClass(array, what, sizeof what);
        fail(error, kBadInput);
        std::snprintf(error->message, sizeof error->message,
                      "%s must be a full, real double matrix, but it is %s%s.", name, what,
                      mxIsSparse(array) ? " (convert it with full)" : "");
        return false;
    }
    const size_t dims = static_cast<size_t>(mxGetNumberOfDimensions(array));
    if (dims > 2) {
        fail(error, kBadInput);
        std::snprintf(error->message, sizeof error->message,
                      "%s must be a 2-D matrix, but it has %zu dimensions.", name, dims);
        return false;
    }
    return true;
}

// Scans in storage order, so the entry reported is the first bad one by column, not by row. Empty
// ratings pass without a read.
bool checkFinite(const double* ratings, size_t m, size_t n, InputError* error) {
    for (size_t j = 0; j < n; ++j) {
        for (size_t i = 0; i < m; ++i) {
            const double v = ratings[i + j * m];
            if (!std::isfinite(v)) {
                fail(error, kBadInput);
                // Indices are printed from 1, as MATLAB counts them.
                std::snprintf(error->message, sizeof error->message,
                              "ratings(%zu,%zu) is %s; every rating must be finite, and a "
                              "missing rating is given as 0.",
                              i + 1, j + 1, std::isnan(v) ? "NaN" : (v > 0 ? "Inf" : "-Inf"));
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool checkInputs(const mxArray* ratings, const mxArray* maliciousLocation, const mxArray* params,
                 InputError* error) {
    if (!checkMatrix(ratings, "ratings", error) ||
        !checkMatrix(maliciousLocation, "malicious_location", error) ||
        !checkMatrix(params, "params", error)) {
        return false;
    }

    const size_t m = mxGetM(ratings);
    const size_t n = mxGetN(ratings);
    // Dividing avoids a product that could wrap. With m = 50000 the quotient is 42949, so 42949
    // columns pass and 42950 are refused. The separate bounds still matter when the other
    // dimension is 0.
    if (m > kMaxCount || n > kMaxCount || (m != 0 && n > kMaxCount / m)) {
        fail(error, "VEK:tooLarge");
        std::snprintf(error->message, sizeof error->message,
                      "ratings is %zu x %zu; at most 2147483647 (2^31 - 1) entries are "
                      "supported.",
                      m, n);
        return false;
    }

    const size_t locationRows = mxGetM(maliciousLocation);
    const size_t locationColumns = mxGetN(maliciousLocation);
    // Zero rows means no locations were given, whatever the column count; the gateway uses the
    // same test.
    if (locationRows > 0 && (locationRows != m || locationColumns != n)) {
        fail(error, kBadInput);
        std::snprintf(error->message, sizeof error->message,
                      "malicious_location must be [] or the size of ratings (%zu x %zu), "
                      "but it is %zu x %zu.",
                      m, n, locationRows, locationColumns);
        return false;
    }

    const size_t paramColumns = mxGetN(params);
    const size_t paramElements = mxGetM(params) * paramColumns;
    // Elements are counted, so 4 x 1 passes like 1 x 4, while 1 x 3 is refused.
    if (paramColumns > 0 && paramElements < 4) {
        fail(error, kBadInput);
        std::snprintf(error->message, sizeof error->message,
                      "params must be [] or hold four values [tau alpha eta "
                      "num_iterations], but it has %zu.",
                      paramElements);
        return false;
    }

    return checkFinite(mxGetPr(ratings), m, n, error);
}
