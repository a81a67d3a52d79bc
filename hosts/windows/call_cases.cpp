/*
 * Holds a fixed list of module calls, runs them and stores their results in files. A CallCase
 * carries a function that builds its inputs, so nothing is allocated in a Host until runCase
 * creates one and asks for them. runCase copies the result into a CallRecord, which outlives the
 * Host. writeRecord and readRecord are mirror images over one binary layout, and a change to
 * either needs the same change in the other.
 */
#include "call_cases.h"

#include <cstdio>
#include <limits>
#include <utility>

#include "rating_like.h"

namespace vek {
namespace windows {

namespace {

using vek::standalone::ArrayClass;
using vek::standalone::Host;

using Inputs = std::function<std::vector<const mxArray*>(Host&)>;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Filled by position from brace lists: {12, 9, 0.5, 2} sets density 0.5 and attackers 2.
struct Shape {
    std::size_t m, n;
    double density;
    std::size_t attackers;
};

// The 0.3 is common to the generated cases; they differ only in shape and seed.
RatingLike dataOf(const Shape& s, uint64_t seed) {
    return ratingLike(s.m, s.n, s.density, s.attackers, 0.3, seed);
}

// ratings, then locations (or []), then params (a row, or [] when empty).
Inputs callOf(const Shape& shape, uint64_t seed, bool withLocations, std::vector<double> params) {
    // Generated once, here, and captured by value below, so the returned function stays usable
    // after callOf's arguments are gone and gives the same inputs in whichever Host it runs.
    const RatingLike data = dataOf(shape, seed);
    return [data, withLocations, params](Host& host) {
        const mxArray* ratings = host.matrix(data.m, data.n, data.ratings);
        const mxArray* location =
            withLocations ? host.matrix(data.m, data.n, data.location) : host.matrix(0, 0);
        // An empty params gives a 0 x 0 matrix, the [] of the module's interface; four values give
        // a 1 x 4 row.
        const mxArray* p = host.matrix(params.empty() ? 0 : 1, params.size(), params);
        return std::vector<const mxArray*>{ratings, location, p};
    };
}

// The same, with one input replaced.
Inputs replacing(Inputs base, std::size_t slot, std::function<const mxArray*(Host&)> make) {
    // Slot 0 is ratings, 1 locations and 2 params. The base inputs are built in full first, so the
    // replaced array still exists in the Host but is not passed.
    return [base, slot, make](Host& host) {
        std::vector<const mxArray*> inputs = base(host);
        inputs[slot] = make(host);
        return inputs;
    };
}

// Sets only the name and inputs; a case that needs another nlhs, byteLimit or interruptAt changes
// the returned copy before it is added.
CallCase caseOf(std::string name, Inputs inputs) {
    CallCase c;
    c.name = std::move(name);
    c.inputs = std::move(inputs);
    return c;
}

}  // namespace

// Builds the list in a fixed order with fixed seeds. The names are labels only: nothing here looks
// at them, and what a case does comes from its inputs and the three settings.
std::vector<CallCase> callCases() {
    // small is 12 x 9, and the refused-input cases below repeat those numbers by hand. Changing it
    // means changing them too, or they would differ from good in shape as well as in the one
    // property they test.
    const Shape small{12, 9, 0.5, 2};
    const Shape mid{20, 15, 0.4, 3};
    const std::vector<double> none;
    std::vector<CallCase> cases;

    // Successful calls: the console's every kind of line, both routes of
    // the low-rank step, the three size classes' defaults, odd shapes. A
    // noise bound eta of 2 leaves the low-rank and sparse parts work to do
    // (with the small class's 10 everything of these ratings is noise).
    cases.push_back(caseOf("ClosedSmallDefaults", callOf(small, 1, false, none)));
    cases.push_back(caseOf("OpenWithParams", callOf(mid, 2, true, {0.4, 0.01, 2, 8})));
    // No malicious user at all: recall is 0/0.
    cases.push_back(
        caseOf("OpenNoMaliciousUser", replacing(callOf(mid, 3, true, {0, 0, 2, 3}), 1,
                                                [](Host& host) { return host.matrix(20, 15); })));
    // Printed as passed: rounding at the sixth decimal, a negative, a value
    // with 301 integer digits, a fractional count.
    cases.push_back(
        caseOf("ParamsPrintedAsPassed", callOf(small, 4, false, {0.1234565, -0.5, 1e300, 2.75})));
    // A 5 x 1 column: four hyper-parameters and the Gram route.
    cases.push_back(caseOf("GramRouteColumnParams",
                           replacing(callOf({30, 25, 0.4, 3}, 5, true, none), 2, [](Host& host) {
                               // One column instead of one row, and five values instead of four.
                               return host.matrix(5, 1, {0, 0, 0, 6, 1});
                           })));
    cases.push_back(caseOf("GramRouteTall", callOf({60, 12, 0.5, 4}, 6, true, {0.2, 0, 0, 5, 1})));
    cases.push_back(
        caseOf("MediumClassDefaults", callOf({310, 40, 0.2, 15}, 7, true, {0, 0, 2, 3})));
    cases.push_back(
        caseOf("LargeClassDefaults", callOf({8, 3001, 0.05, 1}, 8, true, {0, 0, 2, 2})));
    cases.push_back(caseOf("Tall", callOf({40, 6, 0.6, 3}, 9, true, {0, 0, 2, 10})));
    cases.push_back(caseOf("Wide", callOf({5, 50, 0.6, 1}, 10, false, {0, 0, 2, 10})));
    cases.push_back(
        caseOf("RatingLike120x200", callOf({120, 200, 0.1, 6}, 16, true, {0, 0, 2, 5})));
    // The check docs/windows.md gives MATLAB users: r = mod(magic(8), 5) + 1,
    // r(r == 3) = 0, VEK(r, double(r == 5), [0.5 0 2 3]).
    cases.push_back(caseOf("ReadmeMagicCheck", [](Host& host) {
        const std::size_t n = 8;
        std::vector<double> ratings(n * n), location(n * n);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                // magic(8): 1..64 row by row, mirrored (65 - value) where
                // the row and the column, counted from 1, are both or
                // neither the middle two of their group of four.
                std::size_t value = i * n + j + 1;
                // Row 1 and column 1 both give (1 % 4) / 2 = 0, so 1 becomes 65 - 1 = 64; column 2
                // gives 1, so 2 stays. The first row comes out as 64 2 3 61 60 6 7 57.
                if (((i + 1) % 4) / 2 == ((j + 1) % 4) / 2) {
                    value = n * n + 1 - value;
                }
                // 64 gives 64 % 5 + 1 = 5, a rating of 5 with its location marked 1; 2 gives 3,
                // which is stored as 0.
                const double r = static_cast<double>(value % 5 + 1);
                // i + j * n is column-major, the order Host::matrix expects, although the values
                // are counted along rows.
                ratings[i + j * n] = r == 3.0 ? 0.0 : r;
                location[i + j * n] = r == 5.0 ? 1.0 : 0.0;
            }
        }
        return std::vector<const mxArray*>{host.matrix(n, n, ratings), host.matrix(n, n, location),
                                           host.matrix(1, 4, {0.5, 0, 2, 3})};
    }));
    cases.push_back(caseOf("SingleRating", [](Host& host) {
        return std::vector<const mxArray*>{host.matrix(1, 1, {4}), host.matrix(0, 0),
                                           host.matrix(0, 0)};
    }));
    // 0 x 5 has a column count but no elements, unlike the 0 x 0 used for [].
    cases.push_back(caseOf("EmptyRatings", [](Host& host) {
        return std::vector<const mxArray*>{host.matrix(0, 5), host.matrix(0, 0),
                                           host.matrix(1, 4, {0, 0, 0, 3})};
    }));
    cases.push_back(caseOf("NoIterations", callOf(small, 11, true, {0, 0, 0, 0.5})));

    // Argument counts.
    cases.push_back(caseOf("TwoInputs", [](Host& host) {
        // Column-major, so the rows are 5 0 and 1 4. The third input is left out entirely, not
        // passed as [].
        return std::vector<const mxArray*>{host.matrix(2, 2, {5, 1, 0, 4}), host.matrix(0, 0)};
    }));
    {
        CallCase c = caseOf("OneOutput", callOf(small, 12, false, none));
        c.nlhs = 1;
        cases.push_back(c);
    }

    // Refused input: the messages are formatted by the module itself.
    const Inputs good = callOf(small, 13, true, {0, 0, 0, 2});
    {
        // Uses the shape and seed of good, then changes a single element: index 1 + 2 * 12 = 25 is
        // the second row of the third column.
        RatingLike data = dataOf(small, 13);
        data.ratings[1 + 2 * small.m] = kNaN;
        cases.push_back(caseOf("NaNRating", replacing(good, 0, [data](Host& host) {
                                   return host.matrix(data.m, data.n, data.ratings);
                               })));
    }
    // The dimensions agree with the other inputs, so only the sparse flag is out of place. The
    // Host gives such an array one element of data, not 108.
    cases.push_back(caseOf("SparseRatings", replacing(good, 0, [](Host& host) {
                               return host.array(ArrayClass::Double, {12, 9}, false, true);
                           })));
    cases.push_back(caseOf("ComplexLocation", replacing(good, 1, [](Host& host) {
                               return host.array(ArrayClass::Double, {12, 9}, true, false);
                           })));
    // Four values in a row, the accepted shape, so the class alone differs.
    cases.push_back(caseOf("SingleParams", replacing(good, 2, [](Host& host) {
                               return host.array(ArrayClass::Single, {1, 4});
                           })));
    // mxGetM gives 12 and mxGetN 18 for this array; the third dimension shows only in
    // mxGetNumberOfDimensions.
    cases.push_back(caseOf("RatingsThreeD", replacing(good, 0, [](Host& host) {
                               return host.array(ArrayClass::Double, {12, 9, 2});
                           })));
    cases.push_back(caseOf("LocationWrongShape",
                           replacing(good, 1, [](Host& host) { return host.matrix(3, 5); })));
    cases.push_back(caseOf("ParamsThreeValues", replacing(good, 2, [](Host& host) {
                               return host.matrix(1, 3, {0, 0, 2});
                           })));
    // 65536 * 32768 is 2^31 elements, one more than a signed 32-bit integer can hold. The matrix
    // has no buffer, as real data would take 16 GiB.
    cases.push_back(caseOf("TooLarge", [](Host& host) {
        return std::vector<const mxArray*>{host.unbackedMatrix(65536, 32768), host.matrix(0, 0),
                                           host.matrix(0, 0)};
    }));

    // Failures mid-call: the host's array service refusing (at the first
    // array, and at the solver's last work array), a diverging iteration,
    // and Ctrl-C at the second iteration.
    const std::size_t arrayBytes = small.m * small.n * sizeof(double);
    {
        CallCase c = caseOf("OutOfMemoryFirstArray", good);
        // A 12 x 9 double array takes 864 bytes, so a limit of 863 refuses even one of them.
        c.byteLimit = arrayBytes - 1;
        cases.push_back(c);
    }
    {
        CallCase c = caseOf("OutOfMemoryWorkArrays", good);
        // 6 * 864 + 1 = 5185 bytes: six arrays of that size fit in 5184, and a seventh would need
        // 6048.
        c.byteLimit = 6 * arrayBytes + 1;
        cases.push_back(c);
    }
    cases.push_back(caseOf("DecompositionFailed", callOf(small, 14, true, {kInf, 0, 0, 2})));
    {
        CallCase c = caseOf("InterruptAtSecondIteration", callOf(small, 15, true, {0, 0, 0, 5}));
        // Drawnows are counted over a Host's life, and runCase makes a new Host for each case, so
        // 2 means the second drawnow of this very call.
        c.interruptAt = 2;
        cases.push_back(c);
    }
    return cases;
}

// A new Host per case keeps console text, drawnow count and limits from leaking between cases.
// Host::call does not catch std::bad_alloc, so the out-of-memory cases give a record only if the
// module turns that exception into an error of its own.
CallRecord runCase(const CallCase& c) {
    Host host;
    host.limitCallBytes(c.byteLimit);
    host.interruptAtDrawnow(c.interruptAt);
    // The inputs are built in the same Host that runs the call; their pointers are valid only
    // while it lives.
    const vek::standalone::CallResult result = host.call(c.nlhs, c.inputs(host));
    CallRecord record;
    record.failed = result.failed;
    record.interrupted = result.interrupted;
    record.identifier = result.errorIdentifier;
    record.message = result.errorMessage;
    record.console = result.console;
    if (!result.failed && !result.interrupted) {
        for (const mxArray* output : result.outputs) {
            // An output the module left unset still adds a Matrix, so positions in record.outputs
            // match the output slots.
            Matrix matrix;
            if (output != nullptr) {
                matrix.rows = Host::rows(output);
                matrix.columns = Host::columns(output);
                // Copied out, because the arrays are freed with the Host when this function
                // returns.
                matrix.values = Host::values(output);
            }
            record.outputs.push_back(std::move(matrix));
        }
    }
    return record;
}

namespace {

// Eight bytes, lowest first, whatever the machine's own order: 258 is written as 2, 1 and six
// zeros.
void putNumber(std::FILE* file, uint64_t value) {
    unsigned char bytes[8];
    for (int k = 0; k < 8; ++k) {
        bytes[k] = static_cast<unsigned char>(value >> (8 * k));
    }
    std::fwrite(bytes, 1, 8, file);
}

// Leaves *value untouched when fewer than eight bytes remain. Each byte is widened to 64 bits
// before its shift, since shifting an int by up to 56 would be undefined.
bool getNumber(std::FILE* file, uint64_t* value) {
    unsigned char bytes[8];
    if (std::fread(bytes, 1, 8, file) != 8) {
        return false;
    }
    *value = 0;
    for (int k = 0; k < 8; ++k) {
        *value |= static_cast<uint64_t>(bytes[k]) << (8 * k);
    }
    return true;
}

// The length goes first, so the text may contain newlines or NUL bytes; "abc" takes 8 + 3 bytes.
void putText(std::FILE* file, const std::string& text) {
    putNumber(file, text.size());
    std::fwrite(text.data(), 1, text.size(), file);
}

bool getText(std::FILE* file, std::string* text) {
    uint64_t size = 0;
    // The length is checked against 2^30 before the string is sized, so a damaged file cannot ask
    // for an enormous allocation.
    if (!getNumber(file, &size) || size > (1u << 30)) {
        return false;
    }
    text->assign(static_cast<std::size_t>(size), '\0');
    return size == 0 || std::fread(&(*text)[0], 1, text->size(), file) == text->size();
}

// Marks both the kind of file and its layout. It is written and compared without the terminating
// NUL, hence sizeof kMagic - 1, which is 18 bytes. If the layout changes this text has to change
// too, or old files would be read by the new rules.
const char kMagic[] = "VEK call record 1\n";

}  // namespace

// Replaces an existing file at path. The order is the mark, the two flags, three texts, the number
// of outputs and then the outputs.
bool writeRecord(const std::string& path, const CallRecord& record) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    std::fwrite(kMagic, 1, sizeof kMagic - 1, file);
    putNumber(file, record.failed);
    putNumber(file, record.interrupted);
    putText(file, record.identifier);
    putText(file, record.message);
    putText(file, record.console);
    putNumber(file, record.outputs.size());
    for (const Matrix& matrix : record.outputs) {
        putNumber(file, matrix.rows);
        putNumber(file, matrix.columns);
        // The number of values is stored beside the dimensions, and the reader sizes its buffer
        // from it. The doubles follow as they lie in memory, so unlike the numbers they keep the
        // machine's byte order.
        putNumber(file, matrix.values.size());
        std::fwrite(matrix.values.data(), sizeof(double), matrix.values.size(), file);
    }
    return std::fclose(file) == 0;
}

// Fills the record as it goes, so after a false return it may hold a mix of old and new fields and
// must not be used.
bool readRecord(const std::string& path, CallRecord* record) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    bool ok = true;
    // Sized to the mark, so that fread fills it exactly and the comparison sees no extra NUL.
    std::string magic(sizeof kMagic - 1, '\0');
    ok = std::fread(&magic[0], 1, magic.size(), file) == magic.size() && magic == kMagic;
    uint64_t failed = 0, interrupted = 0, count = 0;
    // The && chain reads the fields in file order and stops at the first failure, so reordering
    // its terms would change the format. More than 16 outputs is taken as a damaged file.
    ok = ok && getNumber(file, &failed) && getNumber(file, &interrupted) &&
         getText(file, &record->identifier) && getText(file, &record->message) &&
         getText(file, &record->console) && getNumber(file, &count) && count <= 16;
    record->failed = failed != 0;
    record->interrupted = interrupted != 0;
    record->outputs.clear();
    for (uint64_t k = 0; ok && k < count; ++k) {
        Matrix matrix;
        uint64_t size = 0;
        // At most 2^28 values, 2 GiB of doubles, checked before the resize below.
        ok = getNumber(file, &matrix.rows) && getNumber(file, &matrix.columns) &&
             getNumber(file, &size) && size <= (1u << 28);
        if (ok) {
            matrix.values.resize(static_cast<std::size_t>(size));
            // A matrix with no values passes, as zero items read equals zero wanted.
            ok = std::fread(matrix.values.data(), sizeof(double), matrix.values.size(), file) ==
                 matrix.values.size();
        }
        record->outputs.push_back(std::move(matrix));
    }
    // The file must end exactly here; a single byte more makes the read fail.
    ok = ok && std::fgetc(file) == EOF;
    std::fclose(file);
    return ok;
}

}  // namespace windows
}  // namespace vek
