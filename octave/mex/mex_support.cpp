/*
 * Turns the arguments of a MEX call into checked C++ values and turns results back into Octave
 * arrays. A command does its work in a body passed to runGuarded, the one place where exceptions
 * become an identifier and a message. Inside it, Options sorts the trailing name/value pairs, and
 * the argument readers check type, size and range before they convert, throwing CallError with a
 * text for the user. The array makers at the end run best inside buildOutputs, which rewords a
 * failed allocation. Broken internal promises travel as std::logic_error instead, so they are not
 * mistaken for a user's error.
 */
#include "mex_support.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

namespace vek {
namespace mex {

namespace {

// Writes "component:reason" and the text into the members of failure, so reason "badFile" ends up
// behind the component and a colon. sizeof is taken of the members themselves, which therefore
// have to be arrays; a longer text is cut off but still terminated. The message goes through "%s",
// so a percent sign in it is printed and not read as a format.
void fill(Failure* failure, const char* component, const char* reason, const char* message) {
    std::snprintf(failure->identifier, sizeof failure->identifier, "%s:%s", component, reason);
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
}

// The cast to unsigned char matters because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// At most one row, not exactly one, because the empty string '' is 0 x 0 in Octave. A char matrix
// with several rows is refused.
bool isCharRow(const mxArray* value) {
    return mxIsChar(value) && mxGetNumberOfDimensions(value) == 2 && mxGetM(value) <= 1;
}

// Expects a value that passed isCharRow. The copy belongs to the MEX allocator, so it is released
// with mxFree once std::string holds the text. A null result is treated as a failed allocation.
std::string charRow(const mxArray* value) {
    char* copy = mxArrayToString(value);
    if (copy == nullptr)
        throw std::bad_alloc();
    std::string text(copy);
    mxFree(copy);
    return text;
}

// Logical and char arrays do not count as numeric in the MEX API, so true or 'a' is refused
// wherever a number is wanted.
bool isRealNumeric(const mxArray* value) {
    return mxIsNumeric(value) && !mxIsComplex(value) && !mxIsSparse(value);
}

// A whole number of ratings, exact as a double.
bool isCount(double value) {
    // NaN fails the first comparison and Inf the second, so neither reaches a cast to an integer.
    // The limit is 2^53.
    return value >= 0.0 && value <= 9007199254740992.0 && value == std::floor(value);
}

}  // namespace

// Returns true with failure untouched, or false with failure filled. By the time it returns false
// the stack of body has been unwound, so the destructors of its locals have run. The handlers go
// from specific to general: std::exception ahead of std::bad_alloc would report a lack of memory
// as "failed".
bool runGuarded(const char* component, const std::function<void()>& body, Failure* failure) {
    try {
        body();
        return true;
    } catch (const CallError& error) {
        fill(failure, component, error.reason(), error.what());
    } catch (const InputFileError& error) {
        fill(failure, component, "badFile", error.what());
    } catch (const std::bad_alloc&) {
        fill(failure, component, "outOfMemory",
             "not enough memory for the ratings and their matrices");
    } catch (const std::exception& error) {
        fill(failure, component, "failed", error.what());
    } catch (...) {
        fill(failure, component, "failed", "an unexpected error ended the call");
    }
    return false;
}

// Reads pairs from prhs[first] on; with first = 2 and nrhs = 5 three arguments remain, so the last
// name lacks a value. Names are lower-cased before the comparison but the entries of known are
// not, so those must be given in lower case. Values are neither checked nor copied here: the
// object keeps the pointers, and the arrays must outlive it.
Options::Options(int nrhs, const mxArray* prhs[], int first,
                 const std::vector<std::string>& known) {
    if ((nrhs - first) % 2 != 0) {
        throw CallError("badArgument",
                        "options come in name/value pairs; the last name has no value");
    }
    for (int k = first; k < nrhs; k += 2) {
        if (!isCharRow(prhs[k])) {
            // k counts from 0, while the user counts arguments from 1.
            throw CallError("badArgument", "argument " + std::to_string(k + 1) +
                                               " must be an option name (a string)");
        }
        const std::string name = lower(charRow(prhs[k]));
        bool isKnown = false;
        for (const std::string& candidate : known)
            isKnown = isKnown || candidate == name;
        if (!isKnown) {
            std::string list;
            for (const std::string& candidate : known) {
                list += (list.empty() ? "'" : ", '") + candidate + "'";
            }
            // Quotes the name as the user typed it, not the lower-cased form.
            throw CallError("badArgument",
                            "unknown option '" + charRow(prhs[k]) + "'; the options are " + list);
        }
        // Searches the names stored so far, so it has to come before the push_back below. As both
        // are lower-cased, 'Target' after 'target' is a repeat too.
        if (find(name) != nullptr) {
            throw CallError("badArgument", "option '" + name + "' is given twice");
        }
        // The two vectors grow together: find relies on names_[k] belonging to values_[k].
        names_.push_back(name);
        values_.push_back(prhs[k + 1]);
    }
}

// Compares exactly against lower-cased names, so the name asked for must be lower case. nullptr
// means the option was not given, which lets callers keep their defaults.
const mxArray* Options::find(const std::string& name) const {
    for (size_t k = 0; k < names_.size(); ++k) {
        if (names_[k] == name)
            return values_[k];
    }
    return nullptr;
}

std::string stringArgument(const mxArray* value, const std::string& name) {
    if (!isCharRow(value))
        throw CallError("badArgument", name + " must be a string");
    return charRow(value);
}

// The text is passed on as typed; unlike option names it is not lower-cased here.
RatingLayout layoutArgument(const mxArray* value, const std::string& name) {
    const std::string text = stringArgument(value, name);
    RatingLayout layout = RatingLayout::Auto;
    if (!parseLayoutName(text, &layout)) {
        throw CallError("badArgument", "unknown " + name + " '" + text +
                                           "'; the layouts are 'auto', 'tab', 'dat' and 'csv'");
    }
    return layout;
}

// The element count is tested before mxGetScalar, since an empty array has no first element to
// read.
double scalarArgument(const mxArray* value, const std::string& name) {
    if (!isRealNumeric(value) || mxGetNumberOfElements(value) != 1 ||
        !std::isfinite(mxGetScalar(value))) {
        throw CallError("badArgument", name + " must be a real, finite number");
    }
    return mxGetScalar(value);
}

// Accepts low and high themselves. The range test is written as a negated "inside", so NaN, for
// which every comparison is false, is refused. With low = 1, 0 fails the range and 2.5 fails the
// floor test. Only then is the cast to int64_t exact.
int64_t integerArgument(const mxArray* value, const std::string& name, int64_t low, int64_t high) {
    const std::string wanted = name + " must be a whole number from " + std::to_string(low) +
                               " to " + std::to_string(high);
    if (!isRealNumeric(value) || mxGetNumberOfElements(value) != 1) {
        throw CallError("badArgument", wanted);
    }
    const double number = mxGetScalar(value);
    // The bounds used here are within 2^53, where doubles are exact.
    if (!(number >= static_cast<double>(low) && number <= static_cast<double>(high)) ||
        number != std::floor(number)) {
        throw CallError("badArgument", wanted);
    }
    return static_cast<int64_t>(number);
}

uint64_t seedArgument(const mxArray* value, const std::string& name) {
    const std::string wanted =
        name + " must be a whole number >= 0 (a double up to 2^53, or uint64 for any seed)";
    if (!isRealNumeric(value) || mxGetNumberOfElements(value) != 1) {
        throw CallError("badArgument", wanted);
    }
    // 64-bit integers are read exactly; every other class converts to
    // double without loss.
    if (mxGetClassID(value) == mxUINT64_CLASS) {
        // Through a double, 9007199254740993 (2^53 + 1) would become 9007199254740992, a different
        // seed.
        return *static_cast<const uint64_t*>(mxGetData(value));
    }
    if (mxGetClassID(value) == mxINT64_CLASS) {
        const int64_t seed = *static_cast<const int64_t*>(mxGetData(value));
        // Without this test the cast below would wrap -1 to 18446744073709551615.
        if (seed < 0)
            throw CallError("badArgument", wanted);
        return static_cast<uint64_t>(seed);
    }
    const double number = mxGetScalar(value);
    if (!(number >= 0.0 && number <= 9007199254740992.0) || number != std::floor(number)) {
        throw CallError("badArgument", wanted);
    }
    return static_cast<uint64_t>(number);
}

// Returns a pointer into the Octave array, column by column, not a copy, so it lasts only as long
// as the array does. Empty matrices pass, and the entries are not looked at; requireFinite does
// that.
const double* doubleMatrixArgument(const mxArray* value, const std::string& name) {
    if (!mxIsDouble(value) || mxIsComplex(value) || mxIsSparse(value) ||
        mxGetNumberOfDimensions(value) != 2) {
        throw CallError("badArgument", name + " must be a full real double matrix, users x items");
    }
    const size_t m = mxGetM(value);
    const size_t n = mxGetN(value);
    // Divides the limit instead of multiplying m by n, which could overflow size_t. With a limit
    // of 100 and m = 30 the quotient is 3, so 3 columns (90 entries) pass and 4 (120) do not. The
    // tests for 0 come first to keep m out of the division when it is 0.
    if (m > 0 && n > 0 &&
        (m > static_cast<size_t>(kMaxMatrixEntries) ||
         n > static_cast<size_t>(kMaxMatrixEntries) / m)) {
        throw CallError("badArgument", name + " is " + std::to_string(m) + " x " +
                                           std::to_string(n) + "; at most " +
                                           std::to_string(kMaxMatrixEntries) +
                                           " entries are supported");
    }
    return mxGetPr(value);
}

// Call it after doubleMatrixArgument, since it reads the entries as full real doubles. It stops at
// the first bad entry in column order.
void requireFinite(const mxArray* value, const std::string& name) {
    const double* entries = mxGetPr(value);
    const size_t m = mxGetM(value);
    const size_t count = mxGetNumberOfElements(value);
    for (size_t k = 0; k < count; ++k) {
        const double entry = entries[k];
        if (std::isfinite(entry))
            continue;
        const char* what = std::isnan(entry) ? "NaN" : entry > 0 ? "Inf" : "-Inf";
        // Turns the linear position into a 1-based row and column: with m = 3, k = 7 gives row 7 %
        // 3 + 1 = 2 and column 7 / 3 + 1 = 3.
        throw CallError("badArgument", name + "(" + std::to_string(k % m + 1) + "," +
                                           std::to_string(k / m + 1) + ") is " + what +
                                           "; every entry must be finite" +
                                           (name == "ratings" ? ", and 0 means no rating" : ""));
    }
}

// Keeps the order and any repeats. An empty cell array or [] gives an empty list, whereas '' is a
// string and gives one empty id, so a caller that needs at least one id must test for that itself.
std::vector<std::string> idListArgument(const mxArray* value, const std::string& name) {
    const std::string wanted =
        name + " must be an id (a string), a cell array of ids, or whole numbers";
    std::vector<std::string> ids;
    if (isCharRow(value)) {
        ids.push_back(charRow(value));
    } else if (mxIsCell(value)) {
        const size_t count = mxGetNumberOfElements(value);
        for (size_t k = 0; k < count; ++k) {
            // A cell that was never assigned can come back as nullptr, so that is tested before
            // the type.
            const mxArray* cell = mxGetCell(value, k);
            if (cell == nullptr || !isCharRow(cell))
                throw CallError("badArgument", wanted);
            ids.push_back(charRow(cell));
        }
    } else if (isRealNumeric(value)) {
        const size_t count = mxGetNumberOfElements(value);
        for (size_t k = 0; k < count; ++k) {
            double number = 0.0;
            // Read by class: mxGetScalar would give only the first element.
            switch (mxGetClassID(value)) {
                case mxDOUBLE_CLASS:
                    number = static_cast<const double*>(mxGetData(value))[k];
                    break;
                // Single and the integer classes up to 32 bits widen to double without loss, so
                // the shared check after the switch sees the exact value.
                case mxSINGLE_CLASS:
                    number = static_cast<const float*>(mxGetData(value))[k];
                    break;
                case mxINT8_CLASS:
                    number = static_cast<const int8_t*>(mxGetData(value))[k];
                    break;
                case mxUINT8_CLASS:
                    number = static_cast<const uint8_t*>(mxGetData(value))[k];
                    break;
                case mxINT16_CLASS:
                    number = static_cast<const int16_t*>(mxGetData(value))[k];
                    break;
                case mxUINT16_CLASS:
                    number = static_cast<const uint16_t*>(mxGetData(value))[k];
                    break;
                case mxINT32_CLASS:
                    number = static_cast<const int32_t*>(mxGetData(value))[k];
                    break;
                case mxUINT32_CLASS:
                    number = static_cast<const uint32_t*>(mxGetData(value))[k];
                    break;
                // 64-bit integers go straight to text, because a double would lose digits beyond
                // 2^53. The continue belongs to the for loop, so it skips the check and the
                // push_back after the switch.
                case mxINT64_CLASS: {
                    ids.push_back(std::to_string(static_cast<const int64_t*>(mxGetData(value))[k]));
                    continue;
                }
                case mxUINT64_CLASS: {
                    ids.push_back(
                        std::to_string(static_cast<const uint64_t*>(mxGetData(value))[k]));
                    continue;
                }
                default:
                    throw CallError("badArgument", wanted);
            }
            // Beyond 2^53 a double no longer names one integer.
            if (!(std::fabs(number) <= 9007199254740992.0) || number != std::floor(number)) {
                throw CallError("badArgument", wanted);
            }
            // The cast gives "42" for 42.0; std::to_string on the double would give "42.000000",
            // which matches no such id.
            ids.push_back(std::to_string(static_cast<int64_t>(number)));
        }
    } else {
        throw CallError("badArgument", wanted);
    }
    return ids;
}

// command is a bit mask: a declaration fits when it shares a bit with it, so one Octave name can
// have separate declarations for different commands. The first fit wins. A missing name is a
// mistake in the program, not in the call, hence std::logic_error.
const OptionDeclaration& declaredOption(const std::string& name, unsigned command) {
    for (const OptionDeclaration& decl : optionTable()) {
        if (decl.octave == name && (decl.commands & command) != 0) return decl;
    }
    throw std::logic_error("the option table has no Octave name " + name);
}

// Takes the range from the option table, so name has to be the Octave name there as well as the
// one shown in messages. An open bound leaves out its end point: with low = 0, the value 0 is
// refused when lowOpen is set and accepted otherwise. A side without a bound passes.
double declaredScalar(const mxArray* value, const std::string& name, unsigned command) {
    const OptionDeclaration& decl = declaredOption(name, command);
    const double number = scalarArgument(value, name);
    const bool low = !decl.hasLow || (decl.lowOpen ? number > decl.low : number >= decl.low);
    const bool high = !decl.hasHigh || (decl.highOpen ? number < decl.high : number <= decl.high);
    if (!(low && high)) {
        throw CallError("badArgument", name + " must lie in " + rangeText(decl));
    }
    return number;
}

// Writes only the fields whose option was given; the others keep what spec held on entry. Options
// are read in turn, so an error in a later one leaves the earlier fields already set.
void readTargetOptions(const Options& options, AttackSpec* spec) {
    const mxArray* target = options.find("target");
    const mxArray* band = options.find("target_band");
    if (target && band) {
        throw CallError("badArgument", "give 'target' or 'target_band', not both");
    }
    if (target) {
        spec->targets = idListArgument(target, "target");
        if (spec->targets.empty())
            throw CallError("badArgument", "target must name an item");
    }
    if (band) {
        const char* wanted =
            "target_band must be [low high]: whole numbers of ratings with 0 <= low <= high, "
            "high Inf for no upper bound";
        if (!mxIsDouble(band) || mxIsComplex(band) || mxIsSparse(band) ||
            mxGetNumberOfElements(band) != 2) {
            throw CallError("badArgument", wanted);
        }
        const double* ends = mxGetPr(band);
        const bool unbounded = ends[1] == HUGE_VAL;
        // The low end must be finite, as isCount refuses Inf; only the high end may be unbounded.
        // [10 5] is refused because its ends are out of order.
        if (!isCount(ends[0]) || !(unbounded || (isCount(ends[1]) && ends[1] >= ends[0]))) {
            throw CallError("badArgument", wanted);
        }
        spec->bandLow = static_cast<int64_t>(ends[0]);
        // -1 stands for no upper bound, so [5 Inf] is stored as 5 and -1. It cannot clash with a
        // real bound, since isCount refuses negative numbers.
        spec->bandHigh = unbounded ? -1 : static_cast<int64_t>(ends[1]);
    }
    // The upper limit INT32_MAX is what keeps the narrowing cast from changing the value.
    if (const mxArray* value = options.find("popular")) {
        spec->popularCount = static_cast<int32_t>(integerArgument(value, "popular", 1, INT32_MAX));
    }
    if (const mxArray* value = options.find("segment")) {
        spec->segment = idListArgument(value, "segment");
    }
    if (const mxArray* value = options.find("segment_size")) {
        spec->segmentSize =
            static_cast<int32_t>(integerArgument(value, "segment_size", 1, INT32_MAX));
    }
}

// Every exception from build other than std::logic_error leaves as an outOfMemory CallError, so
// build should only create and fill arrays; an argument check inside it would be reported as a
// lack of memory. users and items serve the message alone.
void buildOutputs(int64_t users, int64_t items, const std::function<void()>& build) {
    try {
        build();
    } catch (const std::logic_error&) {
        throw;  // ours: a result that breaks the libraries' promises
    } catch (...) {
        char gigabytes[32];
        // The product is taken in double, so large sizes cannot overflow int64_t. 943 x 1682
        // entries of 8 bytes are 12689008 bytes, shown as 0.01.
        std::snprintf(gigabytes, sizeof gigabytes, "%.2f",
                      static_cast<double>(users) * static_cast<double>(items) * 8.0 / 1e9);
        throw CallError("outOfMemory", "the outputs for " + std::to_string(users) + " users x " +
                                           std::to_string(items) + " items (" + gigabytes +
                                           " GB for each users x items matrix) do not fit in "
                                           "the memory available");
    }
}

mxArray* ratingArray(const RatingData& data) {
    const size_t m = static_cast<size_t>(data.users());
    const size_t n = static_cast<size_t>(data.items());
    // Filled straight from the ratings rather than through ratingMatrix():
    // one m x n copy instead of two. The readers have already checked the
    // size against the module's limit.
    mxArray* array = mxCreateDoubleMatrix(m, n, mxREAL);
    double* entries = mxGetPr(array);
    // mxCreateDoubleMatrix starts at zero, so cells without a rating stay 0. If a user and item
    // occur twice, the later rating replaces the earlier one.
    for (const Rating& rating : data.ratings) {
        if (rating.user < 0 || static_cast<size_t>(rating.user) >= m || rating.item < 0 ||
            static_cast<size_t>(rating.item) >= n) {
            throw std::logic_error("a rating lies outside the rating matrix");
        }
        // Column-major position with 0-based indices: user 2 and item 3 with m = 10 land at 2 + 3
        // * 10 = 32, which Octave shows as (3,4).
        entries[static_cast<size_t>(rating.user) + static_cast<size_t>(rating.item) * m] =
            rating.value;
    }
    return array;
}

// Builds a users x items mask, 1 at labelled ratings and 0 elsewhere. A label is a position in
// data.ratings, not in the matrix, so labels and data must belong together and the ratings must
// keep their order. Only that position is checked here; the user and item must already lie inside
// the matrix, which ratingArray tests.
mxArray* locationArray(const Labels& labels, const RatingData& data) {
    const size_t m = static_cast<size_t>(data.users());
    const size_t n = static_cast<size_t>(data.items());
    mxArray* array = mxCreateDoubleMatrix(m, n, mxREAL);
    double* entries = mxGetPr(array);
    for (const int64_t index : labels.maliciousRatings) {
        if (index < 0 || static_cast<size_t>(index) >= data.ratings.size()) {
            throw std::logic_error("a label refers to a rating that does not exist");
        }
        const Rating& rating = data.ratings[static_cast<size_t>(index)];
        entries[static_cast<size_t>(rating.user) + static_cast<size_t>(rating.item) * m] = 1.0;
    }
    return array;
}

mxArray* idColumn(const std::vector<std::string>& ids) {
    mxArray* cells = mxCreateCellMatrix(ids.size(), 1);
    for (size_t k = 0; k < ids.size(); ++k) {
        // mxSetCell hands the new string over to the cell array, so it must not be destroyed
        // separately.
        mxSetCell(cells, k, mxCreateString(ids[k].c_str()));
    }
    return cells;
}

// Shifts 0-based indices to Octave's 1-based ones, so 0 becomes 1. The addition happens in double,
// where even INT32_MAX + 1 is exact.
mxArray* indexColumn(const std::vector<int32_t>& indices) {
    mxArray* column = mxCreateDoubleMatrix(indices.size(), 1, mxREAL);
    double* entries = mxGetPr(column);
    for (size_t k = 0; k < indices.size(); ++k)
        entries[k] = static_cast<double>(indices[k]) + 1.0;
    return column;
}

// Writes the numbers unshifted, so 0 stays 0. It takes the same vector type as indexColumn, so the
// compiler cannot tell a mix-up of the two; indices must go through that one.
mxArray* valueColumn(const std::vector<int32_t>& values) {
    mxArray* column = mxCreateDoubleMatrix(values.size(), 1, mxREAL);
    double* entries = mxGetPr(column);
    for (size_t k = 0; k < values.size(); ++k)
        entries[k] = static_cast<double>(values[k]);
    return column;
}

// Copies the values as they are, NaN and Inf included; an empty vector gives a 0 x 1 column.
mxArray* valueColumn(const std::vector<double>& values) {
    mxArray* column = mxCreateDoubleMatrix(values.size(), 1, mxREAL);
    double* entries = mxGetPr(column);
    for (size_t k = 0; k < values.size(); ++k)
        entries[k] = values[k];
    return column;
}

}  // namespace mex
}  // namespace vek
