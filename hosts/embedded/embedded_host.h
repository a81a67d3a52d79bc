// The module inside a program of our own (the vek command, sweeps, the
// Python extension): runs mexFunction on caller-owned arrays, hands its
// console text and its per-iteration flushes to the caller, and turns its
// errors into C++ exceptions.
//
// Each call keeps its session in a thread-local pointer, so any number of
// threads may run detections side by side; the module itself holds no
// state. A call must not start another on the same thread.

#ifndef VEK_EMBEDDED_HOST_EMBEDDED_HOST_H
#define VEK_EMBEDDED_HOST_EMBEDDED_HOST_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vek {

// Where a detection's console goes.
class DetectionConsole {
public:
    virtual ~DetectionConsole() = default;
    // Text the module prints, in call order (whole lines as it prints them).
    virtual void print(const std::string& text) = 0;
    // The module's console flush, once per iteration right after its
    // header. May throw (DetectionInterrupted, or the caller's own
    // exception) to stop the call; the exception leaves runVek unchanged.
    virtual void flush() {}
    // Right after each flush: X and S (m x n, column-major) as the
    // iterations so far left them, all zero at the first. Lets a caller
    // watch the run and stop it (by throwing, as from flush) once it can
    // tell where it is going; only read.
    virtual void watch(const double* X, const double* S, int64_t m, int64_t n) {
        (void)X;
        (void)S;
        (void)m;
        (void)n;
    }
    // A line of the caller's own between two calls (why another call
    // follows): the next flush starts that call's iterations from the
    // first. Ignored unless a console shows progress.
    virtual void startsOver(const std::string& why) {
        (void)why;
    }
};

// Discards the text, never interrupts.
class SilentConsole : public DetectionConsole {
public:
    void print(const std::string&) override {}
};

// Thrown by a console's flush to stop a call at the next iteration.
class DetectionInterrupted : public std::exception {
public:
    const char* what() const noexcept override {
        return "interrupted";
    }
};

// An error the module raised: its identifier ("VEK:badInput", ...; empty
// for the argument-count errors) and its message.
class DetectionError : public std::runtime_error {
public:
    DetectionError(std::string identifier, const std::string& message)
        : std::runtime_error(message), identifier_(std::move(identifier)) {}
    const std::string& identifier() const {
        return identifier_;
    }

private:
    std::string identifier_;
};

struct DetectionRequest {
    const double* ratings = nullptr;    // m x n, column-major; only read
    int64_t m = 0;
    int64_t n = 0;
    const double* locations = nullptr;  // m x n malicious_location, or null for []
    std::vector<double> params;         // empty for []; else passed as a 1 x k row
};

struct DetectionOutputs {
    std::vector<double> X;
    std::vector<double> S;
    std::vector<double> E;
};

// [X, S, E] = VEK(ratings, malicious_location, params). Throws
// DetectionError for what the module refuses, std::bad_alloc when memory
// runs out (the module's own out-of-memory error comes as DetectionError
// "VEK:outOfMemory"), and whatever the console's flush throws.
DetectionOutputs runVek(const DetectionRequest& request, DetectionConsole& console);

}  // namespace vek

#endif
