// What the Octave front ends of the workflow share: reading arguments into
// plain C++ values, building host arrays from the libraries' results, and
// running a call so that no C++ exception ever reaches the host.

#ifndef VEK_OCTAVE_MEX_MEX_SUPPORT_H
#define VEK_OCTAVE_MEX_MEX_SUPPORT_H

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/attacks/inject_attack.h"
#include "mex.h"
#include "workflow/options/option_table.h"
#include "workflow/rating_files/labels_file.h"
#include "workflow/rating_files/rating_data.h"

namespace vek {
namespace mex {

// A refused call. reason is the last part of the error identifier
// ("badArgument" in "vek:readRatings:badArgument").
class CallError : public std::runtime_error {
public:
    CallError(const char* reason, const std::string& message)
        : std::runtime_error(message), reason_(reason) {}
    const char* reason() const {
        return reason_;
    }

private:
    const char* reason_;
};

// An error ready to raise: plain arrays, so that raising it leaves no C++
// object behind to destroy.
struct Failure {
    char identifier[128];
    char message[4096];
};

// Runs body; on any exception fills failure and returns false. The caller
// raises the error only after this returns, so every C++ object of the call
// is gone by then whether the host unwinds by exception or by longjmp.
// component is the identifier's prefix, such as "vek:readRatings".
bool runGuarded(const char* component, const std::function<void()>& body, Failure* failure);

// Name/value pairs from prhs[first] on. Names are matched without regard to
// case, each may be given once, and an unknown one is refused naming the
// known ones.
class Options {
public:
    Options(int nrhs, const mxArray* prhs[], int first, const std::vector<std::string>& known);
    // The value given for name, or nullptr.
    const mxArray* find(const std::string& name) const;

private:
    std::vector<std::string> names_;
    std::vector<const mxArray*> values_;
};

// The option table's declaration of an Octave name on a command (one
// CommandBit): the range a shared option is checked against.
const OptionDeclaration& declaredOption(const std::string& name, unsigned command);

// Argument conversions; each throws CallError("badArgument") naming the
// argument and what it must be.
std::string stringArgument(const mxArray* value, const std::string& name);
RatingLayout layoutArgument(const mxArray* value, const std::string& name);
// A real, finite numeric scalar.
double scalarArgument(const mxArray* value, const std::string& name);
// A real numeric scalar holding an integer in [low, high].
int64_t integerArgument(const mxArray* value, const std::string& name, int64_t low, int64_t high);
// A real, finite scalar in the range the option table declares for name
// on command: "probe_size must lie in (0, 1]".
double declaredScalar(const mxArray* value, const std::string& name, unsigned command);
// A seed: a non-negative integer, as a double up to 2^53 or as any integer
// class (uint64 reaches every seed).
uint64_t seedArgument(const mxArray* value, const std::string& name);
// A full real double 2-D matrix of at most kMaxMatrixEntries entries (the
// libraries index with int32); its entries, column-major (null when empty).
const double* doubleMatrixArgument(const mxArray* value, const std::string& name);
// Refuses the first NaN or Inf of value in column order, naming its place
// from 1 as name(i,j).
void requireFinite(const mxArray* value, const std::string& name);
// Ids as the file writes them: a char row vector (one id), a cell array of
// them, or a real numeric array of integers (each written in decimal).
std::vector<std::string> idListArgument(const mxArray* value, const std::string& name);

// The options 'target', 'target_band', 'popular', 'segment' and
// 'segment_size' of an attack, where given, into spec; the attacks library
// judges whether they fit the data.
void readTargetOptions(const Options& options, AttackSpec* spec);

// Runs build, which makes the host arrays of the outputs. Octave reports an
// allocation it cannot make as an error of its own (an exception thrown
// from inside mxCreate...), not as a null pointer: that becomes
// CallError("outOfMemory") naming the users x items of the outputs.
void buildOutputs(int64_t users, int64_t items, const std::function<void()>& build);

// Host arrays from the libraries' results.
// The m x n ratings, 0 where there is none.
mxArray* ratingArray(const RatingData& data);
// The m x n malicious_location matrix: 1 at every true malicious rating.
mxArray* locationArray(const Labels& labels, const RatingData& data);
// An ids.size() x 1 cell array of char row vectors.
mxArray* idColumn(const std::vector<std::string>& ids);
// A column of 1-based indices.
mxArray* indexColumn(const std::vector<int32_t>& indices);
// A column of the values as they are (counts, 1-based places, scores).
mxArray* valueColumn(const std::vector<int32_t>& values);
mxArray* valueColumn(const std::vector<double>& values);

}  // namespace mex
}  // namespace vek

#endif
