/*
 * Implements the MEX calls on top of one live Host, so that mexFunction runs in an ordinary
 * process. The Host's constructor publishes its State through currentState, and the services that
 * print, flush or create arrays reach it there. Host::call runs the module, moves the arrays it
 * returned from the temporary list to the owned one and frees the rest. Errors and interrupts are
 * C++ exceptions that travel out through mexFunction and become flags in CallResult.
 */
#include "standalone_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "hosts/format_text.h"

// dims has at least two entries however the array was made, which mxGetM and mxGetN rely on. bytes
// is the size of data, and is 0 with a null data for an unbacked matrix.
struct mxArray_tag {
    vek::standalone::ArrayClass arrayClass = vek::standalone::ArrayClass::Double;
    std::vector<std::size_t> dims;
    bool complex = false;
    bool sparse = false;
    std::size_t bytes = 0;
    // Exactly as many bytes as the array's elements take, so that a module
    // reading past them trips AddressSanitizer.
    std::unique_ptr<unsigned char[]> data;
};

namespace vek {
namespace standalone {

// Holding the arrays by unique_ptr keeps the mxArray pointers handed out valid while the vectors
// grow or an array moves from one list to the other. drawnows runs on across calls, while
// callBytes starts again at each; for interruptAt and byteLimit, 0 means off.
struct Host::State {
    std::vector<std::unique_ptr<mxArray>> owned;      // caller's variables and returned outputs
    std::vector<std::unique_ptr<mxArray>> temporary;  // created during the current call
    std::string console;
    std::size_t drawnows = 0;
    std::size_t interruptAt = 0;
    std::size_t byteLimit = 0;
    std::size_t callBytes = 0;
};

namespace {

// The one live Host. The MEX services carry no context, so this layer,
// standing in for the host process, keeps its session here.
Host::State* currentState = nullptr;

// Stops the process with a message instead of following a null pointer when no Host is alive.
Host::State& state() {
    if (currentState == nullptr) {
        std::fprintf(stderr, "standalone host: MEX service called with no Host alive\n");
        std::abort();
    }
    return *currentState;
}

// Bytes per real element. Cells and structs get 0, so such an array has dimensions but an empty
// buffer.
std::size_t elementSize(ArrayClass arrayClass) {
    switch (arrayClass) {
        case ArrayClass::Double:
            return 8;
        case ArrayClass::Single:
        case ArrayClass::Int32:
            return 4;
        case ArrayClass::Char:
            return 2;
        case ArrayClass::Logical:
            return 1;
        case ArrayClass::Cell:
        case ArrayClass::Struct:
            return 0;
    }
    return 0;
}

// Builds an array that no list owns yet; the caller must store it in owned or temporary. A complex
// array has room for both parts in its one buffer: 12 x 9 complex doubles take 108 * 8 * 2 = 1728
// bytes.
std::unique_ptr<mxArray> makeArray(ArrayClass arrayClass, const std::vector<std::size_t>& dims,
                                   bool complex, bool sparse) {
    auto array = std::make_unique<mxArray>();
    array->arrayClass = arrayClass;
    array->dims = dims;
    // Fills up to two dimensions: {5} becomes 5 x 1, and an empty list becomes 0 x 1.
    while (array->dims.size() < 2) {
        array->dims.push_back(array->dims.empty() ? 0 : 1);
    }
    array->complex = complex;
    array->sparse = sparse;
    std::size_t elements = 1;
    for (std::size_t d : array->dims) {
        elements *= d;
    }
    // A sparse array's data is its non-zeros only: one slot here.
    if (sparse) {
        elements = 1;
    }
    array->bytes = elements * elementSize(arrayClass) * (complex ? 2 : 1);
    // The trailing parentheses zero the buffer, which the "created zero-filled" promise in mex.h
    // rests on.
    array->data.reset(new unsigned char[array->bytes]());
    return array;
}

}  // namespace

Host::Host() : state_(std::make_unique<State>()) {
    if (currentState != nullptr) {
        std::fprintf(stderr, "standalone host: only one Host may be alive\n");
        std::abort();
    }
    currentState = state_.get();
}

// Clearing the pointer lets another Host be made later. The arrays go with state_, so mxArray
// pointers from this Host end here.
Host::~Host() {
    currentState = nullptr;
}

mxArray* Host::matrix(std::size_t m, std::size_t n, const std::vector<double>& values) {
    auto array = makeArray(ArrayClass::Double, {m, n}, false, false);
    if (!values.empty()) {
        // The copy below takes array->bytes, that is m * n doubles, from values, so a shorter
        // vector would be read past its end.
        if (values.size() != m * n) {
            throw std::invalid_argument("Host::matrix: values do not fill m x n");
        }
        std::memcpy(array->data.get(), values.data(), array->bytes);
    }
    state_->owned.push_back(std::move(array));
    return state_->owned.back().get();
}

mxArray* Host::array(ArrayClass arrayClass, const std::vector<std::size_t>& dims, bool complex,
                     bool sparse) {
    state_->owned.push_back(makeArray(arrayClass, dims, complex, sparse));
    return state_->owned.back().get();
}

// Leaves data null and bytes 0, so huge dimensions cost no memory and values() gives an empty
// vector.
mxArray* Host::unbackedMatrix(std::size_t m, std::size_t n) {
    auto array = std::make_unique<mxArray>();
    array->dims = {m, n};
    state_->owned.push_back(std::move(array));
    return state_->owned.back().get();
}

// Only HostError and Interrupt are caught. Another exception, such as std::bad_alloc, goes on to
// the caller and skips the cleanup at the end; the temporary arrays then stay until the next call
// clears them at its start.
CallResult Host::call(int nlhs, const std::vector<const mxArray*>& inputs) {
    CallResult result;
    state_->console.clear();
    state_->temporary.clear();
    state_->callBytes = 0;
    // As in MATLAB, there is room for one output even when none is asked for.
    std::vector<mxArray*> plhs(static_cast<std::size_t>(nlhs > 0 ? nlhs : 1), nullptr);
    // mexFunction wants an array of pointers it may modify, which the const inputs cannot give.
    std::vector<const mxArray*> prhs(inputs);
    try {
        mexFunction(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
        for (mxArray* output : plhs) {
            for (auto& temporary : state_->temporary) {
                // Matching by address means an input returned as an output is not moved, as it is
                // already owned, and an array stored in two slots is moved once.
                if (temporary.get() == output) {
                    state_->owned.push_back(std::move(temporary));
                }
            }
        }
        // With nlhs 0 the spare slot is not reported, though an array stored there has been kept.
        result.outputs.assign(plhs.begin(), plhs.begin() + (nlhs > 0 ? nlhs : 0));
    } catch (const HostError& error) {
        result.failed = true;
        result.errorIdentifier = error.identifier();
        result.errorMessage = error.what();
    } catch (const Interrupt&) {
        result.interrupted = true;
    }
    // Frees what the module created and did not return, which after an error or interrupt is
    // everything it created.
    state_->temporary.clear();
    state_->callBytes = 0;
    result.console = state_->console;
    return result;
}

// Because the count spans the Host's life, hitting the second drawnow of the next call after 5
// earlier ones takes n = 7. It fires once, when the count equals n; a number already passed does
// not fire.
void Host::interruptAtDrawnow(std::size_t n) {
    state_->interruptAt = n;
}

// Counts only arrays made by mxCreateDoubleMatrix; inputs built with matrix() or array() are not
// charged.
void Host::limitCallBytes(std::size_t bytes) {
    state_->byteLimit = bytes;
}

std::size_t Host::temporaryArrayCount() const {
    return state_->temporary.size();
}

std::size_t Host::arrayCount() const {
    return state_->owned.size() + state_->temporary.size();
}

std::size_t Host::drawnowCount() const {
    return state_->drawnows;
}

const std::string& Host::console() const {
    return state_->console;
}

std::string Host::takeConsole() {
    std::string text;
    text.swap(state_->console);
    return text;
}

// Reads the whole buffer as doubles, so it suits Double arrays; for a complex one both parts come
// back.
std::vector<double> Host::values(const mxArray* array) {
    const double* data = reinterpret_cast<const double*>(array->data.get());
    return std::vector<double>(data, data + array->bytes / sizeof(double));
}

std::size_t Host::rows(const mxArray* array) {
    return mxGetM(array);
}

std::size_t Host::columns(const mxArray* array) {
    return mxGetN(array);
}

}  // namespace standalone
}  // namespace vek

using vek::standalone::ArrayClass;

extern "C" {

int mexPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = vek::hosts::formatText(format, args);
    va_end(args);
    vek::standalone::state().console += text;
    return static_cast<int>(text.size());
}

int mexEvalString(const char* command) {
    vek::standalone::Host::State& host = vek::standalone::state();
    if (std::strcmp(command, "drawnow;") != 0) {
        return 1;
    }
    // Counted before the comparison, which makes interruptAt 1-based.
    ++host.drawnows;
    if (host.interruptAt != 0 && host.drawnows == host.interruptAt) {
        throw vek::standalone::Interrupt();
    }
    return 0;
}

// The message is taken literally, with no formatting, so a percent sign in it stays as it is.
void mexErrMsgTxt(const char* message) {
    throw vek::standalone::HostError(std::string(), message);
}

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = vek::hosts::formatText(format, args);
    va_end(args);
    throw vek::standalone::HostError(identifier, text);
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity) {
    vek::standalone::Host::State& host = vek::standalone::state();
    // Octave reports a failed allocation as std::bad_alloc; so does this host.
    if (n != 0 && m > static_cast<mwSize>(-1) / 16 / n) {
        throw std::bad_alloc();
    }
    const std::size_t bytes = m * n * 8 * (complexity == mxCOMPLEX ? 2 : 1);
    // Reaching the limit exactly is allowed; only going beyond it fails.
    if (host.byteLimit != 0 && host.callBytes + bytes > host.byteLimit) {
        throw std::bad_alloc();
    }
    host.temporary.push_back(
        vek::standalone::makeArray(ArrayClass::Double, {m, n}, complexity == mxCOMPLEX, false));
    // Charged after the array exists, so a failed creation leaves the count as it was.
    host.callBytes += bytes;
    return host.temporary.back().get();
}

// Null for cells and structs, and for an unbacked matrix because its data is null. The Host keeps
// ownership of the buffer.
double* mxGetPr(const mxArray* array) {
    if (array->arrayClass == ArrayClass::Cell || array->arrayClass == ArrayClass::Struct) {
        return nullptr;
    }
    return reinterpret_cast<double*>(array->data.get());
}

std::size_t mxGetM(const mxArray* array) {
    return array->dims[0];
}

// A 12 x 9 x 2 array gives 18, so a caller has to check the number of dimensions as well to tell
// it from a 12 x 18 matrix.
std::size_t mxGetN(const mxArray* array) {
    std::size_t n = 1;
    for (std::size_t d = 1; d < array->dims.size(); ++d) {
        n *= array->dims[d];
    }
    return n;
}

mwSize mxGetNumberOfDimensions(const mxArray* array) {
    return array->dims.size();
}

bool mxIsDouble(const mxArray* array) {
    return array->arrayClass == ArrayClass::Double;
}

bool mxIsComplex(const mxArray* array) {
    return array->complex;
}

bool mxIsSparse(const mxArray* array) {
    return array->sparse;
}

const char* mxGetClassName(const mxArray* array) {
    switch (array->arrayClass) {
        case ArrayClass::Double:
            return "double";
        case ArrayClass::Single:
            return "single";
        case ArrayClass::Int32:
            return "int32";
        case ArrayClass::Logical:
            return "logical";
        case ArrayClass::Char:
            return "char";
        case ArrayClass::Cell:
            return "cell";
        case ArrayClass::Struct:
            return "struct";
    }
    return "unknown";
}
}
