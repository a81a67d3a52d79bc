// The entry point: argument counts, the input report, the mask and the
// centred copy of the ratings, and the outputs it hands back.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "console_lines.h"
#include "hosts/standalone/standalone_host.h"

// These tests call the module's entry point through a standalone host and check what a caller can
// observe: errors, console text, output arrays and unchanged inputs. Table-driven cases build
// input arrays in a Host, pass them to host.call and compare the returned CallResult with expected
// text and counts. The remaining tests work out small numeric examples by hand and compare the
// matrices exactly. Successful calls pass ratings, location and params in that order and ask for
// three outputs. A test checks the failed flag before it reads the outputs or the report.
extern "C" void mexfilerequiredapiversion(unsigned int* release, unsigned int* apiVersion);

namespace {

using vek::standalone::CallResult;
using vek::standalone::Host;
using vektest::kClosed;
using vektest::kOpen;

// The full first header, newline included, so a match shows that the loop starts directly after
// the report. The header count below uses only the part before the number.
const char kFirstHeader[] = "----------------Iteration 0----------------\n";

// Restarts the search one character past each hit, so overlapping occurrences count too: "aaa"
// holds "aa" twice. The piece must not be empty, since an empty one matches at every position.
std::size_t countOf(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

// Compares bytes because == treats -0.0 and 0.0 as equal and a NaN as unequal to itself. The empty
// check keeps memcmp away from the possibly null data() of an empty vector.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Column-major, as MATLAB arrays are stored: the columns are (5, 1), (0, 4) and (2, 3), so the
// first row reads 5 0 2. The single zero counts as unobserved.
const std::vector<double> kRatings2x3 = {5, 1, 0, 4, 2, 3};

// ---------------------------------------------------------------- counts

struct CountCase {
    const char* name;
    // Number of outputs the caller asks for; the gateway accepts exactly 3.
    int nlhs;
    // Number of inputs the test builds and passes; again only 3 is accepted.
    int nrhs;
    const char* message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

class ArgumentCountTest : public ::testing::TestWithParam<CountCase> {};

// A rejected call must leave no trace: no console text, no drawnow and no array left behind in the
// host. This pins the count checks ahead of any printing or lasting allocation.
TEST_P(ArgumentCountTest, RaisesTheCountErrorBeforeAnythingElse) {
    const CountCase& c = GetParam();
    Host host;
    std::vector<const mxArray*> inputs;
    // Each input is a valid 2 x 3 matrix, so only the number of arguments can be the cause of the
    // failure.
    for (int k = 0; k < c.nrhs; ++k) {
        inputs.push_back(host.matrix(2, 3, kRatings2x3));
    }
    // Taken after the inputs are built because the host counts them as well; taken earlier, the
    // comparison at the end would be off by nrhs.
    const std::size_t arraysBefore = host.arrayCount();

    const CallResult result = host.call(c.nlhs, inputs);

    EXPECT_TRUE(result.failed);
    EXPECT_FALSE(result.interrupted);
    EXPECT_EQ(result.errorMessage, c.message);
    EXPECT_EQ(result.errorIdentifier, "");  // mexErrMsgTxt carries no identifier
    EXPECT_EQ(result.console, "");
    EXPECT_EQ(host.arrayCount(), arraysBefore);
    EXPECT_EQ(host.drawnowCount(), 0u);
}

// The trailing newline is part of the message, and the test compares the whole string.
const char kInputs[] = "Wrong number of input arguments.\n";
const char kOutputs[] = "Wrong number of output arguments.\n";

// The cases sit on both sides of the accepted 3 in, 3 out, plus the zero counts. Each varies one
// count alone, except the last two, which fix the order of the checks.
INSTANTIATE_TEST_SUITE_P(Gateway, ArgumentCountTest,
                         ::testing::Values(CountCase{"TwoInThreeOut", 3, 2, kInputs},
                                           CountCase{"FourInThreeOut", 3, 4, kInputs},
                                           CountCase{"NoInputs", 3, 0, kInputs},
                                           CountCase{"ThreeInOneOut", 1, 3, kOutputs},
                                           CountCase{"ThreeInNoOut", 0, 3, kOutputs},
                                           CountCase{"ThreeInFourOut", 4, 3, kOutputs},
                                           // Wrong in both: the inputs are reported.
                                           CountCase{"TwoInOneOut", 1, 2, kInputs},
                                           CountCase{"FourInNoOut", 0, 4, kInputs}),
                         [](const ::testing::TestParamInfo<CountCase>& info) {
                             // GoogleTest builds the test name from this string, so it must be
                             // unique within the suite and free of spaces and punctuation.
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------- input report

struct ReportCase {
    const char* name;
    // The row count selects the opening line, kOpen when there are rows and kClosed when there are
    // none, and with it whether metrics are printed.
    std::size_t locationRows, locationColumns;
    std::size_t paramRows, paramColumns;
    // Column-major values; their number must equal paramRows * paramColumns.
    std::vector<double> params;
    std::string expectedReport;  // everything before the first iteration header
    // The fourth params element with its fraction dropped, so 2.75 runs 2 iterations, or 30 when
    // params has no elements.
    int expectedIterations;
    // True exactly for the cases whose location matrix has rows, even if all its entries are zero.
    bool expectMetrics;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

std::string usersLine2x3() {
    return "#users=2, #items=3\n";
}

// The values text must carry six decimals per number, such as "tau=0.500000", because the report
// is compared character by character.
std::string paramLine(const char* values) {
    return std::string("You have provided hyper-parameters (") + values +
           "), and the positive values are adopted.\n";
}

class InputReportTest : public ::testing::TestWithParam<ReportCase> {};

// The expected order is the location line, the hyper-parameter line if params has elements, the
// users line, then the first iteration header with nothing in between.
TEST_P(InputReportTest, PrintsTheReportThenIterates) {
    const ReportCase& c = GetParam();
    Host host;
    const mxArray* ratings = host.matrix(2, 3, kRatings2x3);
    const mxArray* location = host.matrix(c.locationRows, c.locationColumns);
    const mxArray* params = host.matrix(c.paramRows, c.paramColumns, c.params);

    const CallResult result = host.call(3, {ratings, location, params});

    ASSERT_FALSE(result.failed) << result.errorMessage;
    const std::string& console = result.console;
    // Has to stop the test on a short console: the compare call below throws std::out_of_range
    // when its start position lies past the end of the string.
    ASSERT_GE(console.size(), c.expectedReport.size());
    EXPECT_EQ(console.substr(0, c.expectedReport.size()), c.expectedReport);
    EXPECT_EQ(console.compare(c.expectedReport.size(), std::strlen(kFirstHeader), kFirstHeader), 0)
        << console;
    // The piece ends before the iteration number, so it matches each header once whatever the
    // number is.
    EXPECT_EQ(countOf(console, "----------------Iteration "),
              static_cast<std::size_t>(c.expectedIterations));
    // With location rows there is one precision line per iteration; without them there must be
    // none at all.
    EXPECT_EQ(countOf(console, "Detection precision "),
              c.expectMetrics ? static_cast<std::size_t>(c.expectedIterations) : 0u);
}

// A 4 x 0 params array counts as not given despite its four rows: no hyper-parameter line is
// printed and the default 30 iterations run. What matters is the number of elements, not the
// shape.
INSTANTIATE_TEST_SUITE_P(
    Gateway, InputReportTest,
    ::testing::Values(
        ReportCase{"LocationEmpty", 0, 0, 0, 0, {}, kClosed + usersLine2x3(), 30, false},
        ReportCase{"LocationNoRows", 0, 3, 0, 0, {}, kClosed + usersLine2x3(), 30, false},
        // Only the row count decides; the column count of a row-less array is free.
        ReportCase{"LocationNoRowsOtherWidth", 0, 7, 0, 0, {}, kClosed + usersLine2x3(), 30, false},
        ReportCase{"LocationZeros", 2, 3, 0, 0, {}, kOpen + usersLine2x3(), 30, true},
        ReportCase{"ParamsRow",
                   0,
                   0,
                   1,
                   4,
                   {0, 0, 0, 2},
                   kClosed +
                       paramLine("tau=0.000000, alpha=0.000000, eta=0.000000, "
                                 "num_iterations=2.000000") +
                       usersLine2x3(),
                   2,
                   false},
        // A 4 x 1 column has one column: still "given", and all four are read.
        ReportCase{"ParamsColumn",
                   2,
                   3,
                   4,
                   1,
                   {0, 0, 0, 2},
                   kOpen +
                       paramLine("tau=0.000000, alpha=0.000000, eta=0.000000, "
                                 "num_iterations=2.000000") +
                       usersLine2x3(),
                   2,
                   true},
        // Printed as passed, the non-positive values included.
        ReportCase{"ParamsPrintedAsPassed",
                   0,
                   0,
                   1,
                   4,
                   {0.5, 0, -1, 20},
                   kClosed +
                       paramLine("tau=0.500000, alpha=0.000000, eta=-1.000000, "
                                 "num_iterations=20.000000") +
                       usersLine2x3(),
                   20,
                   false},
        ReportCase{"ParamsFractionalCountKeepsFraction",
                   0,
                   0,
                   1,
                   4,
                   {0, 0, 0, 2.75},
                   kClosed +
                       paramLine("tau=0.000000, alpha=0.000000, eta=0.000000, "
                                 "num_iterations=2.750000") +
                       usersLine2x3(),
                   2,
                   false},
        ReportCase{"ParamsFourByZero", 0, 0, 4, 0, {}, kClosed + usersLine2x3(), 30, false},
        // Elements after the fourth are ignored.
        ReportCase{"ParamsFiveElements",
                   0,
                   0,
                   1,
                   5,
                   {0, 0, 0, 2, 99},
                   kClosed +
                       paramLine("tau=0.000000, alpha=0.000000, eta=0.000000, "
                                 "num_iterations=2.000000") +
                       usersLine2x3(),
                   2,
                   false},
        // Two columns of two: four values, read in column-major order.
        ReportCase{"ParamsTwoByTwo",
                   0,
                   0,
                   2,
                   2,
                   {0, 0, 0, 2},
                   kClosed +
                       paramLine("tau=0.000000, alpha=0.000000, eta=0.000000, "
                                 "num_iterations=2.000000") +
                       usersLine2x3(),
                   2,
                   false}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// The 7 x 1 and 1 x 7 shapes hold the same number of elements, so swapped dimensions would show in
// the printed line.
TEST(Gateway, UsersLineGivesRowsThenColumns) {
    struct Shape {
        std::size_t m, n;
        const char* line;
    };
    const Shape shapes[] = {{1, 1, "#users=1, #items=1\n"},
                            {7, 1, "#users=7, #items=1\n"},
                            {1, 7, "#users=1, #items=7\n"},
                            {12, 9, "#users=12, #items=9\n"}};
    // One host serves all four calls. The prefix check therefore also needs result.console to hold
    // the text of its own call only.
    Host host;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.line);
        // All ratings equal 4, so the centred copy is all zeros; the call must still succeed on
        // such input, down to a single entry.
        std::vector<double> ratings(shape.m * shape.n, 4.0);
        const CallResult result = host.call(
            3, {host.matrix(shape.m, shape.n, ratings), host.matrix(0, 0), host.matrix(0, 0)});
        ASSERT_FALSE(result.failed) << result.errorMessage;
        // Only the start of the console is compared, as the iteration output follows it.
        EXPECT_EQ(result.console.substr(0, std::strlen(kClosed) + std::strlen(shape.line)),
                  std::string(kClosed) + shape.line);
    }
}

// ---------------------------------------------------------- preprocessing

// One iteration with the small defaults leaves S all zero for these
// ratings, so the noise step gives E = R on every entry before the bound.
// With eta above the observed norm nothing is scaled and E shows R; with
// eta = 1 exactly the observed entries are scaled, so E shows Omega.
TEST(Gateway, RatingsAreCentredWhereObservedAndMaskedByStrictPositivity) {
    // Covers the edges of the "greater than zero" test: 0, -1 and -0.0 are unobserved, while 0.5
    // is observed although it is small.
    const std::vector<double> ratings = {5, 1, 0.5, 0, -1, 5.5, -0.0};
    // The observed mean is (5 + 1 + 0.5 + 5.5) / 4 = 3, subtracted from those four entries only,
    // so 5 becomes 2 and the unobserved -1 stays -1. All these values are exact in binary, which
    // allows exact comparison.
    const std::vector<double> centred = {2, -2, -2.5, 0, -1, 2.5, 0};
    const std::vector<bool> observed = {true, true, true, false, false, true, false};
    // The sum is 20.5, so the observed norm is about 4.53: below eta = 10, where nothing is
    // scaled, and above eta = 1, where scaling sets in. The unobserved -1 is left out of it.
    const double observedSquares = 4.0 + 4.0 + 6.25 + 6.25;

    Host host;
    const mxArray* input = host.matrix(1, 7, ratings);
    const mxArray* none = host.matrix(0, 0);

    {
        SCOPED_TRACE("eta 10: E = R");
        // The params order is tau, alpha, eta, num_iterations. The zeros are not positive, so tau
        // and alpha keep their defaults.
        const CallResult result = host.call(3, {input, none, host.matrix(1, 4, {0, 0, 10, 1})});
        ASSERT_FALSE(result.failed) << result.errorMessage;
        const std::vector<double> S = Host::values(result.outputs[1]);
        const std::vector<double> E = Host::values(result.outputs[2]);
        for (std::size_t k = 0; k < ratings.size(); ++k) {
            SCOPED_TRACE(k);
            // E equals R only while S is zero, so this checks the premise of the next comparison.
            EXPECT_EQ(S[k], 0.0);
            EXPECT_EQ(E[k], centred[k]);
        }
    }
    {
        SCOPED_TRACE("eta 1: only the observed entries are pulled back");
        const CallResult result = host.call(3, {input, none, host.matrix(1, 4, {0, 0, 1, 1})});
        ASSERT_FALSE(result.failed) << result.errorMessage;
        const std::vector<double> E = Host::values(result.outputs[2]);
        // Eta over the observed norm, about 0.221. The factor is formed first and then multiplied
        // in, because dividing each entry by the root could round differently and break the exact
        // comparison.
        const double factor = 1.0 / std::sqrt(observedSquares);
        for (std::size_t k = 0; k < ratings.size(); ++k) {
            SCOPED_TRACE(k);
            // The observed 2 becomes about 0.442, while the unobserved -1 must stay -1; scaling
            // without the mask would turn it into about -0.221.
            EXPECT_EQ(E[k], observed[k] ? factor * centred[k] : centred[k]);
        }
    }
}

// Masking, centring and the replacement of non-positive parameters must not write into the
// caller's arrays, so all three inputs are compared bit for bit after the call.
TEST(Gateway, InputsAreOnlyRead) {
    std::vector<double> ratings(6 * 5);
    std::vector<double> location(6 * 5, 0.0);
    for (std::size_t k = 0; k < ratings.size(); ++k) {
        // As 7 leaves remainder 1 modulo 6, this equals k % 6, and with six rows each row holds
        // its own index. Row 0 therefore has no observed rating.
        ratings[k] = static_cast<double>((k * 7) % 6);  // 0 .. 5, zeros unobserved
        if (k % 4 == 0) {
            // A negative zero makes a stray write of 0.0 visible to sameBits, which == would miss.
            ratings[k] = -0.0;
        }
        location[k] = (k % 5 == 0) ? 1.0 : 0.0;
    }
    // The -1 and 0 are replaced by defaults inside the call, so writing the adopted values back
    // into params would be caught.
    const std::vector<double> params = {0.3, -1, 0, 3};

    Host host;
    const mxArray* r = host.matrix(6, 5, ratings);
    const mxArray* l = host.matrix(6, 5, location);
    const mxArray* p = host.matrix(1, 4, params);
    const CallResult result = host.call(3, {r, l, p});
    ASSERT_FALSE(result.failed) << result.errorMessage;

    EXPECT_TRUE(sameBits(Host::values(r), ratings));
    EXPECT_TRUE(sameBits(Host::values(l), location));
    EXPECT_TRUE(sameBits(Host::values(p), params));
}

TEST(Gateway, ReturnsThreeOutputsOfTheRatingsShape) {
    Host host;
    // Taken before the inputs exist, so the final count adds three inputs and three outputs.
    const std::size_t arraysBefore = host.arrayCount();
    const CallResult result = host.call(3, {host.matrix(4, 7, std::vector<double>(28, 3.0)),
                                            host.matrix(0, 0), host.matrix(1, 4, {0, 0, 0, 2})});
    ASSERT_FALSE(result.failed) << result.errorMessage;
    ASSERT_EQ(result.outputs.size(), 3u);
    // A 4 x 7 shape is used because a square one would hide swapped dimensions.
    for (const mxArray* output : result.outputs) {
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(Host::rows(output), 4u);
        EXPECT_EQ(Host::columns(output), 7u);
    }
    EXPECT_NE(result.outputs[0], result.outputs[1]);
    EXPECT_NE(result.outputs[1], result.outputs[2]);
    // The host keeps the three outputs and reclaims every other array.
    EXPECT_EQ(host.arrayCount(), arraysBefore + 3 + 3);
    EXPECT_EQ(host.temporaryArrayCount(), 0u);
}

TEST(Gateway, RequiredApiVersionStoresReleaseThenMatrixApi) {
    // The starting values differ from the expected ones, so the checks pass only if both are
    // really stored.
    unsigned int release = 0xDEADBEEF;
    unsigned int apiVersion = 7;
    mexfilerequiredapiversion(&release, &apiVersion);
    EXPECT_EQ(release, 131466u);
    EXPECT_EQ(apiVersion, 120586240u);

    // A second call from other starting values shows that the result does not depend on what the
    // variables held. The expected numbers are the same two in hexadecimal: 0x2018A is 131466 and
    // 0x07300000 is 120586240.
    release = 0;
    apiVersion = 0;
    mexfilerequiredapiversion(&release, &apiVersion);
    EXPECT_EQ(release, 0x2018Au);
    EXPECT_EQ(apiVersion, 0x07300000u);
}

}  // namespace
