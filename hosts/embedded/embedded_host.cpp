#include "embedded_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "hosts/format_text.h"
#include "mex.h"

// A host array: either a caller's input, borrowed and read only, or one the
// call created, owned here.
struct mxArray_tag {
    std::size_t rows = 0;
    std::size_t columns = 0;
    const double* borrowed = nullptr;
    std::vector<double> owned;
};

namespace vek {
namespace {

// What the error service throws; caught in runVek once the module is done.
struct HostErrorRaised {
    std::string identifier;
    std::string message;
};

struct Session {
    DetectionConsole* console = nullptr;
    std::vector<std::unique_ptr<mxArray>> arrays;
    // The call's output slots: the module puts X and S there before its
    // first iteration and updates them in place.
    mxArray** outputs = nullptr;
};

// The session of the call running on this thread. The MEX services carry
// no context, so this layer, standing in for the host process, finds its
// call here; one per thread lets threads run calls side by side.
thread_local Session* currentSession = nullptr;

Session& session() {
    if (currentSession == nullptr) {
        std::fprintf(stderr, "embedded host: MEX service called outside runVek\n");
        std::abort();
    }
    return *currentSession;
}

mxArray* borrow(Session& s, const double* data, std::size_t rows, std::size_t columns) {
    auto array = std::make_unique<mxArray>();
    array->rows = rows;
    array->columns = columns;
    array->borrowed = data;
    s.arrays.push_back(std::move(array));
    return s.arrays.back().get();
}

class SessionScope {
public:
    explicit SessionScope(Session* s) {
        if (currentSession != nullptr) {
            throw std::logic_error("runVek called from inside a detection on the same thread");
        }
        currentSession = s;
    }
    ~SessionScope() {
        currentSession = nullptr;
    }
    SessionScope(const SessionScope&) = delete;
    SessionScope& operator=(const SessionScope&) = delete;
};

}  // namespace

DetectionOutputs runVek(const DetectionRequest& request, DetectionConsole& console) {
    if (request.m < 0 || request.n < 0) {
        throw std::invalid_argument("runVek: negative matrix size");
    }
    Session s;
    s.console = &console;
    SessionScope scope(&s);

    const std::size_t m = static_cast<std::size_t>(request.m);
    const std::size_t n = static_cast<std::size_t>(request.n);
    static const double kNone = 0.0;  // data of an empty input; never read
    const mxArray* inputs[3];
    inputs[0] = borrow(s, request.ratings != nullptr ? request.ratings : &kNone, m, n);
    inputs[1] = request.locations != nullptr ? borrow(s, request.locations, m, n)
                                             : borrow(s, &kNone, 0, 0);
    inputs[2] = request.params.empty() ? borrow(s, &kNone, 0, 0)
                                       : borrow(s, request.params.data(), 1, request.params.size());

    mxArray* outputs[3] = {nullptr, nullptr, nullptr};
    s.outputs = outputs;
    try {
        mexFunction(3, outputs, 3, inputs);
    } catch (const HostErrorRaised& error) {
        throw DetectionError(error.identifier, error.message);
    }
    DetectionOutputs result;
    result.X = std::move(outputs[0]->owned);
    result.S = std::move(outputs[1]->owned);
    result.E = std::move(outputs[2]->owned);
    return result;
}

}  // namespace vek

using vek::session;

extern "C" {

int mexPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = vek::hosts::formatText(format, args);
    va_end(args);
    session().console->print(text);
    return static_cast<int>(text.size());
}

int mexEvalString(const char* command) {
    if (std::strcmp(command, "drawnow;") != 0) {
        return 1;
    }
    vek::Session& s = session();
    s.console->flush();
    const mxArray* X = s.outputs != nullptr ? s.outputs[0] : nullptr;
    const mxArray* S = s.outputs != nullptr ? s.outputs[1] : nullptr;
    if (X != nullptr && S != nullptr && X->rows == S->rows && X->columns == S->columns) {
        s.console->watch(X->owned.data(), S->owned.data(), static_cast<int64_t>(X->rows),
                         static_cast<int64_t>(X->columns));
    }
    return 0;
}

void mexErrMsgTxt(const char* message) {
    throw vek::HostErrorRaised{std::string(), message};
}

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vek::hosts::formatText(format, args);
    va_end(args);
    throw vek::HostErrorRaised{identifier, std::move(text)};
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity) {
    vek::Session& s = session();
    if (n != 0 && m > static_cast<mwSize>(-1) / sizeof(double) / n) {
        throw std::bad_alloc();
    }
    auto array = std::make_unique<mxArray>();
    array->rows = m;
    array->columns = n;
    array->owned.assign(m * n, 0.0);
    s.arrays.push_back(std::move(array));
    return s.arrays.back().get();
}

double* mxGetPr(const mxArray* array) {
    // The module writes only arrays it created; inputs are read through the
    // same pointer type, as in the MEX API.
    return array->borrowed != nullptr ? const_cast<double*>(array->borrowed)
                                      : const_cast<double*>(array->owned.data());
}

std::size_t mxGetM(const mxArray* array) {
    return array->rows;
}

std::size_t mxGetN(const mxArray* array) {
    return array->columns;
}

mwSize mxGetNumberOfDimensions(const mxArray*) {
    return 2;
}

bool mxIsDouble(const mxArray*) {
    return true;
}

bool mxIsComplex(const mxArray*) {
    return false;
}

bool mxIsSparse(const mxArray*) {
    return false;
}

const char* mxGetClassName(const mxArray*) {
    return "double";
}
}
