// A small stand-in for MATLAB/Octave, so that the module can be called from
// C++ tests, benchmarks and fuzzers through its real entry point.
//
// One Host is the "session": it owns the caller's arrays, records the
// console text, and reclaims every array a call created but did not return.
// The MEX functions have no context argument, so the Host that is alive is
// reached through one pointer of this layer; only one may exist at a time.

#ifndef VEK_STANDALONE_HOST_H
#define VEK_STANDALONE_HOST_H

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mex.h"

namespace vek {
namespace standalone {

enum class ArrayClass { Double, Single, Int32, Logical, Char, Cell, Struct };

// What the host's error service throws: the call ends with this error.
// Derived from std::runtime_error as Octave's own error is, so a module that
// swallowed std::exception would be caught out by the tests.
class HostError : public std::runtime_error {
public:
    HostError(std::string identifier, const std::string& message)
        : std::runtime_error(message), identifier_(std::move(identifier)) {}
    const std::string& identifier() const {
        return identifier_;
    }

private:
    std::string identifier_;
};

// Stands in for Octave's Ctrl-C, thrown from "drawnow;" when asked for.
class Interrupt : public std::exception {
public:
    const char* what() const noexcept override {
        return "interrupt";
    }
};

struct CallResult {
    bool failed = false;
    std::string errorIdentifier;  // empty for mexErrMsgTxt
    std::string errorMessage;
    bool interrupted = false;
    std::string console;            // text printed during the call
    std::vector<mxArray*> outputs;  // owned by the Host; nlhs entries, null if unset
};

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // A caller's variable: an m x n double matrix holding values in
    // column-major order (zeros when values is empty).
    mxArray* matrix(std::size_t m, std::size_t n, const std::vector<double>& values = {});
    // Any other kind of array, for tests of bad input. Its data buffer holds
    // as many elements of the class's own size as the dimensions give.
    mxArray* array(ArrayClass arrayClass, const std::vector<std::size_t>& dims,
                   bool complex = false, bool sparse = false);
    // An m x n double matrix that has dimensions but no data buffer, for
    // tests of size limits that must be refused before any element is read.
    // Reading its data is a fault (mxGetPr gives null).
    mxArray* unbackedMatrix(std::size_t m, std::size_t n);

    // Calls mexFunction(nlhs, plhs, nrhs, prhs) with the given inputs.
    CallResult call(int nlhs, const std::vector<const mxArray*>& inputs);

    // Makes the n-th "drawnow;" of the next calls (1-based, counted over the
    // Host's life) throw Interrupt; 0 turns it off.
    void interruptAtDrawnow(std::size_t n);
    // Makes array creation fail (as MATLAB's does, ending the call with an
    // error) once the call's arrays would exceed this many bytes; 0 is no limit.
    void limitCallBytes(std::size_t bytes);

    // Arrays created during calls and not yet reclaimed (should be 0 between calls
    // apart from returned outputs).
    std::size_t temporaryArrayCount() const;
    std::size_t arrayCount() const;  // every array the Host holds
    std::size_t drawnowCount() const;

    // Console text printed since the last call began or the last
    // takeConsole(), for tests that call the module's functions directly.
    const std::string& console() const;
    // Returns that text and clears it.
    std::string takeConsole();

    static std::vector<double> values(const mxArray* array);
    static std::size_t rows(const mxArray* array);
    static std::size_t columns(const mxArray* array);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace standalone
}  // namespace vek

#endif
