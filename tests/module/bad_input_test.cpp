// Input the module refuses, empty input it accepts, and the failures that
// end a call part way: each followed by a good call on the same Host, to
// show that the session goes on and nothing of the failed call is kept.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "console_lines.h"
#include "hosts/standalone/standalone_host.h"

namespace {

using vek::standalone::ArrayClass;
using vek::standalone::CallResult;
using vek::standalone::Host;
using vektest::kClosed;
using vektest::kOpen;

// Builds inputs on a Host, calls the module for three outputs and checks the CallResult together
// with the host's counts of arrays and drawnow calls. Refused and empty inputs are tables run as
// parameterized tests; the failures part way come from infinite parameters, a byte limit or an
// interrupt set on the host. Table rows hold makers instead of arrays, because an array needs the
// Host that the test creates later. A limit or interrupt has to be cleared before expectGoodCall,
// which uses the same Host.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rows and columns differ, so a transposed 4 x 3 input can be told from a good one.
const std::size_t kM = 3, kN = 4;
// Stored by column: index i is row i % 3 + 1, column i / 3 + 1, so index 5 is ratings(3,2). The
// zeros are missing ratings.
const std::vector<double> kGoodRatings = {5, 1, 0, 4, 2, 3, 0, 5, 4, 4, 1, 0};

using Maker = std::function<const mxArray*(Host&)>;

const mxArray* goodRatings(Host& host) {
    return host.matrix(kM, kN, kGoodRatings);
}
// One mark, at row 1, column 1, gives the metrics a malicious user, without which recall would be
// 0/0.
const mxArray* goodLocation(Host& host) {
    std::vector<double> location(kM * kN, 0.0);
    location[0] = 1.0;
    return host.matrix(kM, kN, location);
}
// The order is tau, alpha, eta, num_iterations. Zeros are not positive and so are not adopted;
// only the 2 takes effect, as the iteration count.
const mxArray* goodParams(Host& host) {
    return host.matrix(1, 4, {0, 0, 0, 2});
}

// A good call: succeeds, iterates twice with metrics, keeps its outputs.
void expectGoodCall(Host& host) {
    // Counted before the inputs exist, unlike in callAndCheckNothingKept, so the final count has
    // to include them.
    const std::size_t arraysBefore = host.arrayCount();
    const CallResult result =
        host.call(3, {goodRatings(host), goodLocation(host), goodParams(host)});
    // A failed ASSERT returns from this helper only; the calling test carries on after it.
    ASSERT_FALSE(result.failed) << result.errorMessage;
    EXPECT_FALSE(result.interrupted);
    // Iterations are numbered from 0, so this header belongs to the second of the two.
    EXPECT_NE(result.console.find("----------------Iteration 1----------------\n"),
              std::string::npos);
    EXPECT_NE(result.console.find("Detection precision "), std::string::npos);
    EXPECT_EQ(host.temporaryArrayCount(), 0u);
    // Three inputs plus three outputs: a host holding 3 arrays before the call must hold 9 after
    // it.
    EXPECT_EQ(host.arrayCount(), arraysBefore + 3 + 3);
}

// Calls with the given inputs and returns the result after checking that a
// failed call kept none of its arrays.
CallResult callAndCheckNothingKept(Host& host, const std::vector<const mxArray*>& inputs) {
    // The caller has already created the inputs, so they are in this count and the call must leave
    // it unchanged.
    const std::size_t arraysBefore = host.arrayCount();
    const CallResult result = host.call(3, inputs);
    // EXPECT and not ASSERT, since gtest's fatal assertions need a function returning void and
    // this one returns the result.
    EXPECT_EQ(host.temporaryArrayCount(), 0u);
    EXPECT_EQ(host.arrayCount(), arraysBefore);
    return result;
}

// ------------------------------------------------------- refused input

struct BadCase {
    std::string name;
    Maker ratings, location, params;
    std::string identifier;
    // Each part must occur somewhere in the error message; neither their order nor the text
    // between them is checked.
    std::vector<std::string> messageParts;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<BadCase> badCases() {
    std::vector<BadCase> cases;

    struct Kind {
        const char* name;
        ArrayClass arrayClass;
        bool complex, sparse;
        // Text expected in the message, with complex or sparse ahead of the class name.
        const char* described;
    };
    const Kind kinds[] = {
        {"Single", ArrayClass::Single, false, false, "single"},
        {"Int32", ArrayClass::Int32, false, false, "int32"},
        {"Logical", ArrayClass::Logical, false, false, "logical"},
        {"Char", ArrayClass::Char, false, false, "char"},
        {"Cell", ArrayClass::Cell, false, false, "cell"},
        {"Struct", ArrayClass::Struct, false, false, "struct"},
        {"Complex", ArrayClass::Double, true, false, "complex double"},
        {"Sparse", ArrayClass::Double, false, true, "sparse double"},
        {"SparseLogical", ArrayClass::Logical, false, true, "sparse logical"},
    };
    for (const Kind& kind : kinds) {
        // The makers run after this function has returned and its arrays are gone, so they capture
        // a copy. The copied char pointers stay valid because they point to string literals.
        const Kind k = kind;
        // The wrong class in the right shape, one input at a time.
        Maker ratingsShaped = [k](Host& host) {
            return host.array(k.arrayClass, {kM, kN}, k.complex, k.sparse);
        };
        Maker paramsShaped = [k](Host& host) {
            return host.array(k.arrayClass, {1, 4}, k.complex, k.sparse);
        };
        cases.push_back({std::string("Ratings") + k.name,
                         ratingsShaped,
                         goodLocation,
                         goodParams,
                         "VEK:badInput",
                         {"ratings ", k.described}});
        // The ratings maker serves here too, since a good location has the same 3 x 4 shape; only
        // the class is wrong.
        cases.push_back({std::string("Location") + k.name,
                         goodRatings,
                         ratingsShaped,
                         goodParams,
                         "VEK:badInput",
                         {"malicious_location ", k.described}});
        cases.push_back({std::string("Params") + k.name,
                         goodRatings,
                         goodLocation,
                         paramsShaped,
                         "VEK:badInput",
                         {"params ", k.described}});
    }

    // Takes any list of dimensions, and the four-dimensional case below uses it as well. The maker
    // keeps its own copy of dims, because the parameter is gone when the maker runs.
    auto threeD = [](std::vector<std::size_t> dims) -> Maker {
        return [dims](Host& host) { return host.array(ArrayClass::Double, dims); };
    };
    cases.push_back({"RatingsThreeD",
                     threeD({kM, kN, 2}),
                     goodLocation,
                     goodParams,
                     "VEK:badInput",
                     {"ratings ", "3 dimensions"}});
    cases.push_back({"LocationThreeD",
                     goodRatings,
                     threeD({kM, kN, 2}),
                     goodParams,
                     "VEK:badInput",
                     {"malicious_location ", "3 dimensions"}});
    // Enough elements, but still not a matrix.
    cases.push_back({"ParamsThreeD",
                     goodRatings,
                     goodLocation,
                     threeD({1, 4, 2}),
                     "VEK:badInput",
                     {"params ", "3 dimensions"}});
    cases.push_back({"RatingsFourD",
                     threeD({kM, 1, kN, 2}),
                     goodLocation,
                     goodParams,
                     "VEK:badInput",
                     {"ratings ", "4 dimensions"}});

    // malicious_location with rows must be m x n (3 x 4).
    auto zeros = [](std::size_t m, std::size_t n) -> Maker {
        return [m, n](Host& host) { return host.matrix(m, n); };
    };
    const std::pair<std::size_t, std::size_t> locationShapes[] = {{1, 1},  {3, 5},  {2, 4}, {4, 3},
                                                                  {1, 12}, {12, 1}, {3, 0}};
    // 4 x 3, 1 x 12 and 12 x 1 hold the right twelve elements, so a check of the count alone would
    // let them pass. 3 x 0 holds none but has rows, so it is not taken as left out.
    for (const auto& shape : locationShapes) {
        const std::string size = std::to_string(shape.first) + " x " + std::to_string(shape.second);
        cases.push_back(
            {"Location" + std::to_string(shape.first) + "x" + std::to_string(shape.second),
             goodRatings,
             zeros(shape.first, shape.second),
             goodParams,
             "VEK:badInput",
             {"malicious_location ", "3 x 4", size}});
    }

    // params with columns needs four elements; only the column count says
    // that params were given.
    const std::pair<std::size_t, std::size_t> paramShapes[] = {{1, 3}, {3, 1}, {0, 4},
                                                               {2, 1}, {1, 1}, {0, 1}};
    // The message gives the number of elements, not the shape: 3 x 1 must say "has 3", and 0 x 4,
    // which has four columns but no element, "has 0".
    for (const auto& shape : paramShapes) {
        cases.push_back(
            {"Params" + std::to_string(shape.first) + "x" + std::to_string(shape.second),
             goodRatings,
             goodLocation,
             zeros(shape.first, shape.second),
             "VEK:badInput",
             {"params ", "has " + std::to_string(shape.first * shape.second)}});
    }

    // Non-finite ratings, named by their 1-based position.
    struct NonFinite {
        const char* name;
        std::vector<std::pair<std::size_t, double>> entries;  // column-major index, value
        const char* position;
    };
    // In the last case index 7 is ratings(2,3) and index 4 is ratings(2,2). The Inf comes first in
    // storage, so it must be the one named, although the NaN is listed first here.
    const NonFinite nonFinite[] = {
        {"RatingsNaNFirst", {{0, kNaN}}, "ratings(1,1) is NaN"},
        {"RatingsInf", {{5, kInf}}, "ratings(3,2) is Inf"},
        {"RatingsMinusInfLast", {{11, -kInf}}, "ratings(3,4) is -Inf"},
        {"RatingsFirstInColumnOrderNamed", {{7, kNaN}, {4, kInf}}, "ratings(2,2) is Inf"},
    };
    for (const NonFinite& bad : nonFinite) {
        // A fresh copy for each case, so the bad values of one do not carry over into the next.
        std::vector<double> ratings = kGoodRatings;
        for (const auto& entry : bad.entries) {
            ratings[entry.first] = entry.second;
        }
        cases.push_back({bad.name,
                         [ratings](Host& host) { return host.matrix(kM, kN, ratings); },
                         goodLocation,
                         goodParams,
                         "VEK:badInput",
                         {bad.position, "missing rating is given as 0"}});
    }

    // More than 2^31 - 1 elements. The arrays have shapes but no data: the
    // size must be refused before any element is read.
    const std::pair<std::size_t, std::size_t> hugeShapes[] = {
        {65536, 32768},   {46341, 46341},   {2147483648u, 1},
        {1, 2147483648u}, {2147483648u, 0}, {4294967297u, 4294967297u}};
    // 65536 x 32768 is 2^31, one above the limit, and 46341 is the smallest side whose square
    // exceeds it. 2147483648 x 0 has no elements, yet its row count alone is too large. 4294967297
    // is 2^32 + 1 and would turn into 1 if cut to 32 bits, so sizes have to be checked before they
    // are narrowed.
    for (const auto& shape : hugeShapes) {
        const std::size_t m = shape.first, n = shape.second;
        cases.push_back({"TooLarge" + std::to_string(m) + "x" + std::to_string(n),
                         [m, n](Host& host) { return host.unbackedMatrix(m, n); },
                         [](Host& host) { return host.matrix(0, 0); },
                         [](Host& host) { return host.matrix(0, 0); },
                         "VEK:tooLarge",
                         {std::to_string(m) + " x " + std::to_string(n), "2147483647"}});
    }
    return cases;
}

class BadInputTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInputTest, IsRefusedBeforeAnythingIsPrinted) {
    const BadCase& c = GetParam();
    Host host;
    const CallResult result =
        callAndCheckNothingKept(host, {c.ratings(host), c.location(host), c.params(host)});
    ASSERT_TRUE(result.failed);
    EXPECT_FALSE(result.interrupted);
    EXPECT_EQ(result.errorIdentifier, c.identifier);
    for (const std::string& part : c.messageParts) {
        EXPECT_NE(result.errorMessage.find(part), std::string::npos)
            << "\"" << part << "\" not in: " << result.errorMessage;
    }
    // Not even the line about malicious location may appear, which an accepted call prints first;
    // all the checks therefore have to come before any output.
    EXPECT_EQ(result.console, "");
    EXPECT_EQ(host.drawnowCount(), 0u);
    expectGoodCall(host);
}

INSTANTIATE_TEST_SUITE_P(BadInput, BadInputTest, ::testing::ValuesIn(badCases()),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                             // gtest needs unique names made of letters, digits and underscores,
                             // which is why shapes are written like Location3x5, without spaces.
                             return info.param.name;
                         });

// Values in the second and third inputs are not the ratings: NaN and Inf
// there are accepted (Inf in params is a positive value and is taken).
TEST(BadInput, NonFiniteLocationsAndParamsAreAccepted) {
    Host host;
    std::vector<double> location(kM * kN, 0.0);
    location[3] = kNaN;
    location[4] = kInf;
    // The Inf is given as eta, because an infinite tau or alpha makes the decomposition fail, as a
    // later test shows. The NaN is not a positive value, so it is not adopted as tau.
    const CallResult result = host.call(3, {goodRatings(host), host.matrix(kM, kN, location),
                                            host.matrix(1, 4, {kNaN, 0, kInf, 2})});
    ASSERT_FALSE(result.failed) << result.errorMessage;
    EXPECT_NE(result.console.find("Detection precision "), std::string::npos);
}

// ------------------------------------------------------- empty ratings

struct EmptyCase {
    // At least one of the two is 0 in each case below.
    std::size_t m, n;
    bool withLocations;  // malicious_location of the same (empty) shape
    // True passes {0, 0, 0, 3}; false passes a 0 x 0 array, for which no hyper-parameter line is
    // expected.
    bool withParams;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EmptyCase& c, std::ostream* os) {
    *os << c.m << "x" << c.n;
}

class EmptyRatingsTest : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyRatingsTest, ReturnEmptyOutputsWithoutIterating) {
    const EmptyCase& c = GetParam();
    Host host;
    const CallResult result = host.call(
        3, {host.matrix(c.m, c.n), c.withLocations ? host.matrix(c.m, c.n) : host.matrix(0, 0),
            c.withParams ? host.matrix(1, 4, {0, 0, 0, 3}) : host.matrix(0, 0)});
    ASSERT_FALSE(result.failed) << result.errorMessage;

    // Rows alone decide whether locations count as given: 5 x 0 gives the OPEN line although it is
    // empty, while 0 x 5 gives CLOSED.
    std::string expected = (c.withLocations && c.m > 0) ? kOpen : kClosed;
    if (c.withParams) {
        expected +=
            "You have provided hyper-parameters (tau=0.000000, alpha=0.000000, eta=0.000000, "
            "num_iterations=3.000000), and the positive values are adopted.\n";
    }
    expected += "#users=" + std::to_string(c.m) + ", #items=" + std::to_string(c.n) + "\n";
    // Full equality also shows that no iteration header was printed, even where params ask for 3
    // iterations.
    EXPECT_EQ(result.console, expected);
    EXPECT_EQ(host.drawnowCount(), 0u);

    ASSERT_EQ(result.outputs.size(), 3u);
    // The outputs keep the shape of the ratings: 0 x 5 comes back as 0 x 5, not as 0 x 0.
    for (const mxArray* output : result.outputs) {
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(Host::rows(output), c.m);
        EXPECT_EQ(Host::columns(output), c.n);
    }
    EXPECT_EQ(host.temporaryArrayCount(), 0u);
    expectGoodCall(host);
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, EmptyRatingsTest,
    ::testing::Values(EmptyCase{0, 0, false, false}, EmptyCase{0, 0, false, true},
                      EmptyCase{0, 5, false, true}, EmptyCase{0, 5, true, false},
                      EmptyCase{5, 0, false, false}, EmptyCase{5, 0, true, true}),
    [](const ::testing::TestParamInfo<EmptyCase>& info) {
        // The suffixes keep names unique where a shape occurs twice: 0x0 and 0x0_params, for
        // example.
        return std::to_string(info.param.m) + "x" + std::to_string(info.param.n) +
               (info.param.withLocations ? "_locations" : "") +
               (info.param.withParams ? "_params" : "");
    });

// ------------------------------------------------------- failures mid-call

std::string reportFor(const std::vector<double>& params) {
    // Room for the values used here, which make a line of about 140 characters. %f writes a very
    // large finite value with hundreds of digits, and snprintf would then cut the line at 255.
    char line[256];
    std::snprintf(line, sizeof line,
                  "You have provided hyper-parameters (tau=%f, alpha=%f, eta=%f, "
                  "num_iterations=%f), and the positive values are adopted.\n",
                  params[0], params[1], params[2], params[3]);
    // The opening line and the sizes are fixed, so the result fits only calls made with
    // goodRatings and goodLocation. params must hold at least four values.
    return std::string(kOpen) + line + "#users=3, #items=4\n";
}

// An infinite tau or alpha makes the low-rank targets NaN in the first
// iteration: the decomposition fails after the header and before the rank
// line.
TEST(BadInput, InfiniteHyperParameterEndsWithDecompositionFailed) {
    // tau is infinite in the first round and alpha in the second, on one Host, so the second
    // failure also follows a good call.
    const std::vector<double> paramsCases[] = {{kInf, 0, 0, 2}, {0, kInf, 0, 2}};
    Host host;
    for (const std::vector<double>& params : paramsCases) {
        SCOPED_TRACE(::testing::PrintToString(params));
        const CallResult result = callAndCheckNothingKept(
            host, {goodRatings(host), goodLocation(host), host.matrix(1, 4, params)});
        ASSERT_TRUE(result.failed);
        EXPECT_EQ(result.errorIdentifier, "VEK:decompositionFailed");
        EXPECT_FALSE(result.errorMessage.empty());
        // reportFor prints the infinite value through %f as well, so the expected line reads
        // tau=inf or alpha=inf.
        EXPECT_EQ(result.console,
                  reportFor(params) + "----------------Iteration 0----------------\n");
        expectGoodCall(host);
    }
}

// The host's array service fails (as it would when memory runs out) at the
// first array the entry point creates, and at the solver's work arrays.
TEST(BadInput, OutOfMemoryEndsWithOutOfMemoryAndKeepsNothing) {
    const std::size_t arrayBytes = kM * kN * sizeof(double);
    // One array takes 3 * 4 * 8 = 96 bytes, so the limits are 95, one byte short of a single
    // array; 480, exactly five arrays; and 577, one byte more than six.
    const std::size_t limits[] = {arrayBytes - 1, 5 * arrayBytes, 6 * arrayBytes + 1};
    Host host;
    for (std::size_t limit : limits) {
        SCOPED_TRACE(limit);
        // The inputs are created after this and hold 288 bytes of elements, so the test relies on
        // the limit not counting them: 95 would not allow even one.
        host.limitCallBytes(limit);
        const CallResult result = callAndCheckNothingKept(
            host, {goodRatings(host), goodLocation(host), goodParams(host)});
        ASSERT_TRUE(result.failed);
        EXPECT_EQ(result.errorIdentifier, "VEK:outOfMemory");
        EXPECT_NE(result.errorMessage.find("3 x 4"), std::string::npos) << result.errorMessage;
        // The report ends with the sizes and no iteration header follows, so at each of these
        // limits the failure comes before iteration 0.
        EXPECT_EQ(result.console, reportFor({0, 0, 0, 2}));
        // 0 lifts the limit; without this the good call would run out of memory too.
        host.limitCallBytes(0);
        expectGoodCall(host);
    }
}

// Ctrl-C arrives at a "drawnow;": it leaves through the module as the
// host's own exception, not as an error of the module.
TEST(BadInput, InterruptPassesThroughUntouched) {
    // Five iterations, so that the largest interrupt position below still falls inside the run.
    const std::vector<double> params = {0, 0, 0, 5};
    // drawnow calls count from 1 and iterations from 0, so an interrupt at the fifth call stops
    // iteration 4, the last one.
    for (std::size_t at : {1u, 2u, 5u}) {
        SCOPED_TRACE(at);
        // A new Host each round, so drawnowCount covers this round only and can be compared with
        // at.
        Host host;
        host.interruptAtDrawnow(at);
        const CallResult result = callAndCheckNothingKept(
            host, {goodRatings(host), goodLocation(host), host.matrix(1, 4, params)});
        EXPECT_TRUE(result.interrupted);
        // An interrupt is reported apart from an error: failed stays false, and the module must
        // not turn the host's exception into one of its own identifiers.
        EXPECT_FALSE(result.failed) << result.errorIdentifier << ": " << result.errorMessage;
        EXPECT_EQ(host.drawnowCount(), at);
        // The interrupted iteration printed its header and nothing more.
        const std::string lastHeader =
            "----------------Iteration " + std::to_string(at - 1) + "----------------\n";
        // Guards the subtraction below: on a shorter console the unsigned difference would wrap
        // and substr would throw.
        ASSERT_GE(result.console.size(), lastHeader.size());
        EXPECT_EQ(result.console.substr(result.console.size() - lastHeader.size()), lastHeader);
        // Only the beginning and the end are compared; the output of the finished iterations in
        // between is left unchecked.
        EXPECT_EQ(result.console.compare(0, reportFor(params).size(), reportFor(params)), 0);

        // 0 turns the interrupt off, since the good call that follows has to run its iterations to
        // the end.
        host.interruptAtDrawnow(0);
        expectGoodCall(host);
    }
}

}  // namespace
