// The module run in-process: console and flush callbacks, errors as
// exceptions, interrupts, and calls side by side on several threads.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "hosts/embedded/embedded_host.h"

namespace {

using vek::DetectionConsole;
using vek::DetectionError;
using vek::DetectionInterrupted;
using vek::DetectionOutputs;
using vek::DetectionRequest;
using vek::runVek;

// Stands in for a host's console: it joins the printed text into one string, so a test can search
// across print calls, and counts flushes. Throwing from flush is how it asks for an interrupt.
class RecordingConsole : public DetectionConsole {
public:
    // The default of 0 means no interrupt, because the count is raised before it is compared and
    // so starts at 1. It also makes the class default-constructible, which the vector of consoles
    // in the threads test needs.
    explicit RecordingConsole(int interruptAtFlush = 0) : interruptAt_(interruptAtFlush) {}
    void print(const std::string& text) override {
        text_ += text;
    }
    void flush() override {
        ++flushes_;
        if (flushes_ == interruptAt_) {
            throw DetectionInterrupted();
        }
    }
    const std::string& text() const {
        return text_;
    }
    int flushes() const {
        return flushes_;
    }

private:
    int interruptAt_;
    int flushes_ = 0;
    std::string text_;
};

// A small seeded rating matrix (1..5 stars, about a third observed) and
// its "malicious" locations: the last two users' ratings.
struct Fixture {
    // Declaration order matters from here on: the constructor sizes ratings from m and n, and
    // locations from ratings, so the four members must stay in this sequence.
    int64_t m = 30;
    int64_t n = 20;
    std::vector<double> ratings;
    std::vector<double> locations;
    Fixture() : ratings(static_cast<size_t>(m * n)), locations(ratings.size()) {
        uint64_t state = 12345;
        for (int64_t k = 0; k < m * n; ++k) {
            // A linear congruential step on unsigned 64-bit arithmetic, where wrapping is well
            // defined, so the same matrix comes out on every machine. The shift below drops the
            // low bits, which have short periods in such a generator.
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const uint64_t draw = state >> 33;
            if (draw % 3 == 0) {
                // The remainder by 3 decided whether the entry is observed, so the stars come from
                // the quotient. A draw of 21 is observed (21 % 3 = 0) and gives 1 + 7 % 5 = 3
                // stars.
                ratings[static_cast<size_t>(k)] = static_cast<double>(1 + (draw / 3) % 5);
                // The array is column-major with users as rows, so k % m is the user: k = 58 gives
                // row 28 of 30, the first of the two flagged ones. Unobserved entries stay 0 in
                // both arrays.
                if (k % m >= m - 2) {
                    locations[static_cast<size_t>(k)] = 1.0;
                }
            }
        }
    }
    // The request points into this fixture's vectors instead of copying them, so the fixture must
    // outlive the call. The fourth parameter is the number of iterations, 6 by default.
    DetectionRequest request(std::vector<double> params = {0, 0, 0, 6}) const {
        DetectionRequest r;
        r.ratings = ratings.data();
        r.m = m;
        r.n = n;
        r.locations = locations.data();
        r.params = std::move(params);
        return r;
    }
};

// Stricter than == on doubles: 0.0 and -0.0 differ here, while NaNs with equal bits match. The
// size test comes first so that memcmp cannot read past the shorter vector.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(EmbeddedHost, ReturnsTheOutputsAndPassesEveryConsoleLineAndFlush) {
    const Fixture data;
    RecordingConsole console;
    const DetectionOutputs out = runVek(data.request(), console);
    ASSERT_EQ(out.X.size(), 600u);
    ASSERT_EQ(out.S.size(), 600u);
    ASSERT_EQ(out.E.size(), 600u);
    // One flush per iteration, hence 6 for the default parameters.
    EXPECT_EQ(console.flushes(), 6);
    const std::string& text = console.text();
    EXPECT_EQ(text.find("Input contains malicious location, the evaluation output in each "
                        "iteration is OPEN.\n"),
              0u);
    EXPECT_NE(text.find("#users=30, #items=20\n"), std::string::npos);
    // Iterations are numbered from 0, so the sixth and last prints as 5 and a heading with 6 must
    // not appear.
    EXPECT_NE(text.find("----------------Iteration 5----------------\n"), std::string::npos);
    EXPECT_EQ(text.find("----------------Iteration 6"), std::string::npos);
    size_t metricLines = 0;
    for (size_t at = text.find("Detection precision"); at != std::string::npos;
         at = text.find("Detection precision", at + 1)) {
        ++metricLines;
    }
    EXPECT_EQ(metricLines, 6u);
    for (double v : out.X) {
        EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(EmbeddedHost, LeavesTheCallersArraysUnchanged) {
    const Fixture data;
    const std::vector<double> ratings = data.ratings;
    const std::vector<double> locations = data.locations;
    vek::SilentConsole console;
    runVek(data.request(), console);
    EXPECT_TRUE(sameBits(ratings, data.ratings));
    EXPECT_TRUE(sameBits(locations, data.locations));
}

TEST(EmbeddedHost, NoLocationsAndNoParamsMeanClosedAndNoParameterLine) {
    const Fixture data;
    DetectionRequest request = data.request({});
    request.locations = nullptr;
    // The smaller shape reads just the first 20 of the fixture's 600 ratings, as a 5 x 4 matrix.
    request.m = 5;
    request.n = 4;
    RecordingConsole console;
    runVek(request, console);
    EXPECT_EQ(console.text().find("Input does not contain malicious location"), 0u);
    EXPECT_EQ(console.text().find("You have provided"), std::string::npos);
    EXPECT_EQ(console.text().find("Detection precision"), std::string::npos);
    EXPECT_EQ(console.flushes(), 30);  // the small-class default
}

// One failing call: badRating overwrites the first rating, and is a plain 1.0 where the parameters
// alone cause the error.
struct ErrorCase {
    const char* name;
    std::vector<double> params;
    double badRating;
    const char* identifier;
    const char* messagePart;
};

TEST(EmbeddedHost, RaisesTheModulesErrorsAsExceptions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const ErrorCase cases[] = {
        {"too few params", {0.1, 0.2}, 1.0, "VEK:badInput", "four values"},
        {"NaN rating", {0, 0, 0, 2}, nan, "VEK:badInput", "ratings(1,1) is NaN"},
        {"infinite tau", {inf, 0, 0, 2}, 1.0, "VEK:decompositionFailed", "NaN or Inf"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture data;
        // Index 0 is the entry the message calls ratings(1,1), since it counts from 1.
        data.ratings[0] = c.badRating;
        RecordingConsole console;
        try {
            runVek(data.request(c.params), console);
            // Reached only when runVek returns normally. It records the failure without leaving
            // the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const DetectionError& error) {
            EXPECT_EQ(error.identifier(), c.identifier);
            EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos)
                << error.what();
        }
    }
}

TEST(EmbeddedHost, AnInterruptFromTheFlushEndsTheCallAndTheNextCallRuns) {
    const Fixture data;
    RecordingConsole interrupting(3);
    EXPECT_THROW(runVek(data.request(), interrupting), DetectionInterrupted);
    // The third flush belongs to iteration 2, so the heading of iteration 3 must never have been
    // printed.
    EXPECT_EQ(interrupting.text().find("Iteration 3"), std::string::npos);

    // The interrupted call left by exception; this one, on the same thread, shows that nothing it
    // left behind blocks or shortens a new run.
    RecordingConsole console;
    const DetectionOutputs out = runVek(data.request(), console);
    EXPECT_EQ(console.flushes(), 6);
    EXPECT_EQ(out.S.size(), 600u);
}

// Starts a second run from inside the first one's flush. The inner call's exception is not caught
// here, so it travels out through the outer runVek to the test. The request is held by reference
// and must outlive the console.
class NestingConsole : public DetectionConsole {
public:
    explicit NestingConsole(const DetectionRequest& request) : request_(request) {}
    void print(const std::string&) override {}
    void flush() override {
        vek::SilentConsole inner;
        runVek(request_, inner);
    }

private:
    const DetectionRequest& request_;
};

// The watch sees X and S after each flush as the iterations so far left
// them: zero before the first, and at the last flush what the one before
// the end produced (so a run one iteration shorter returns it).
class WatchingConsole : public DetectionConsole {
public:
    void print(const std::string&) override {}
    void watch(const double* X, const double* S, int64_t m, int64_t n) override {
        // The values are copied because later iterations go on changing the outputs; keeping the
        // pointers would lose the earlier states.
        seen.emplace_back(X, X + m * n);
        seenS.emplace_back(S, S + m * n);
    }
    std::vector<std::vector<double>> seen;
    std::vector<std::vector<double>> seenS;
};

TEST(EmbeddedHost, TheWatchSeesTheOutputsAsEachIterationLeftThem) {
    const Fixture fixture;
    WatchingConsole console;
    runVek(fixture.request({0, 0, 0, 4}), console);
    ASSERT_EQ(console.seen.size(), 4u);
    for (double x : console.seen[0]) ASSERT_EQ(x, 0.0);
    vek::SilentConsole quiet;
    const DetectionOutputs three = runVek(fixture.request({0, 0, 0, 3}), quiet);
    // The snapshot at index 3 is taken in the fourth iteration, before its own update shows, so it
    // equals the result of a three-iteration run.
    EXPECT_EQ(console.seen[3], three.X);
    EXPECT_EQ(console.seenS[3], three.S);
}

TEST(EmbeddedHost, RefusesACallFromInsideACallOnTheSameThread) {
    const Fixture data;
    const DetectionRequest request = data.request();
    NestingConsole console(request);
    EXPECT_THROW(runVek(request, console), std::logic_error);
    // The refusal must not leave the thread marked as busy: an ordinary call has to work right
    // after it.
    vek::SilentConsole silent;
    EXPECT_NO_THROW(runVek(request, silent));
}

TEST(EmbeddedHost, ThreadsSideBySideGiveTheResultsOfCallsOneAfterTheOther) {
    const Fixture data;
    RecordingConsole sequentialConsole;
    const DetectionOutputs sequential = runVek(data.request({0, 0, 0, 10}), sequentialConsole);

    const int threads = 4;
    // Both vectors get their full size before any thread starts, so no element moves while workers
    // run, and each worker touches only its own index. The fixture is shared but only read.
    std::vector<DetectionOutputs> outputs(threads);
    std::vector<RecordingConsole> consoles(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while earlier workers may still be
        // running.
        workers.emplace_back([&, t] { outputs[t] = runVek(data.request({0, 0, 0, 10}), consoles[t]); });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (int t = 0; t < threads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(sameBits(outputs[t].X, sequential.X));
        EXPECT_TRUE(sameBits(outputs[t].S, sequential.S));
        EXPECT_TRUE(sameBits(outputs[t].E, sequential.E));
        // Equal text also shows that no line went to another thread's console.
        EXPECT_EQ(consoles[t].text(), sequentialConsole.text());
    }
}

// With m = 0 there are no elements, so the request gets no ratings array at all; the size line
// must still be printed.
TEST(EmbeddedHost, AnEmptyMatrixReturnsEmptyOutputs) {
    DetectionRequest request;
    request.m = 0;
    request.n = 3;
    RecordingConsole console;
    const DetectionOutputs out = runVek(request, console);
    EXPECT_TRUE(out.X.empty());
    EXPECT_NE(console.text().find("#users=0, #items=3"), std::string::npos);
}

}  // namespace
