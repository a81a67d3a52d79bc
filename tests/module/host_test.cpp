// The standalone host itself: what the other tests rely on it for.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "hosts/standalone/standalone_host.h"

namespace {

using vek::standalone::ArrayClass;
using vek::standalone::CallResult;
using vek::standalone::Host;

// Exercises the standalone host from both sides: through its own methods and through the mx and
// mex functions that module code calls. Those functions take no host argument, so a test must
// create its Host first, and they act on that one. The tests fix the array layout, console
// capture, drawnow counting, error text, array ownership across calls and the byte limit that
// later tests build on.
TEST(Host, MatrixHoldsItsValuesColumnMajor) {
    Host host;
    const mxArray* a = host.matrix(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(Host::rows(a), 2u);
    EXPECT_EQ(Host::columns(a), 3u);
    EXPECT_EQ(Host::values(a), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // With two rows, entry (i, j) lies at i + j * 2, so column 1 starts at index 2.
    EXPECT_EQ(mxGetPr(a)[2 + 0], 3.0);  // entry (0, 1)
    EXPECT_EQ(Host::values(host.matrix(2, 2)), (std::vector<double>(4, 0.0)));
    // The value count must equal rows times columns; three values for four entries are refused.
    EXPECT_THROW(host.matrix(2, 2, {1, 2, 3}), std::invalid_argument);
}

TEST(Host, ArraysDescribeThemselves) {
    Host host;
    const mxArray* cube = host.array(ArrayClass::Double, {2, 3, 4});
    EXPECT_EQ(mxGetNumberOfDimensions(cube), 3u);
    EXPECT_EQ(mxGetM(cube), 2u);
    EXPECT_EQ(mxGetN(cube), 12u);  // product of the trailing dimensions
    EXPECT_TRUE(mxIsDouble(cube));

    const mxArray* text = host.array(ArrayClass::Char, {1, 5});
    EXPECT_FALSE(mxIsDouble(text));
    EXPECT_STREQ(mxGetClassName(text), "char");

    // Sparse and complex are attributes beside the class, so the class name stays "double".
    const mxArray* sparse = host.array(ArrayClass::Double, {3, 3}, true, true);
    EXPECT_TRUE(mxIsSparse(sparse));
    EXPECT_TRUE(mxIsComplex(sparse));
    EXPECT_STREQ(mxGetClassName(sparse), "double");

    EXPECT_EQ(mxGetPr(host.array(ArrayClass::Cell, {1, 2})), nullptr);
}

TEST(Host, UnbackedMatrixHasShapeButNoData) {
    Host host;
    // The shape stands for 2^31 entries, or 16 GiB of doubles, which is why no data is allocated
    // and mxGetPr gives null.
    const mxArray* huge = host.unbackedMatrix(65536, 32768);
    EXPECT_EQ(mxGetM(huge), 65536u);
    EXPECT_EQ(mxGetN(huge), 32768u);
    EXPECT_TRUE(mxIsDouble(huge));
    EXPECT_FALSE(mxIsSparse(huge));
    EXPECT_EQ(mxGetPr(huge), nullptr);
}

TEST(Host, ConsoleCollectsPrintsUntilTakenOrACallBegins) {
    Host host;
    mexPrintf("%d and %f|", 7, 0.5);
    mexPrintf("%s\n", "more");
    EXPECT_EQ(host.console(), "7 and 0.500000|more\n");
    // console() leaves the text in place, while takeConsole() returns it and empties the buffer.
    EXPECT_EQ(host.takeConsole(), "7 and 0.500000|more\n");
    EXPECT_EQ(host.console(), "");

    mexPrintf("before the call\n");
    // Two inputs make the call fail, and the failure arrives in the result as text, not as an
    // exception.
    const CallResult result = host.call(3, {host.matrix(1, 1, {4}), host.matrix(0, 0)});
    EXPECT_EQ(result.console, "");  // cleared when the call began
    EXPECT_EQ(result.errorMessage, "Wrong number of input arguments.\n");
}

TEST(Host, DrawnowIsCountedAndOtherCommandsRefused) {
    Host host;
    EXPECT_EQ(mexEvalString("drawnow;"), 0);
    EXPECT_EQ(mexEvalString("disp(1);"), 1);
    EXPECT_EQ(host.drawnowCount(), 1u);
    // The number counts from the creation of the host, not from here: one drawnow has run, so 2
    // means the next one.
    host.interruptAtDrawnow(2);
    EXPECT_THROW(mexEvalString("drawnow;"), vek::standalone::Interrupt);
    EXPECT_EQ(mexEvalString("drawnow;"), 0);  // only the n-th
}

TEST(Host, ErrorsCarryIdentifierAndFormattedText) {
    Host host;
    try {
        mexErrMsgIdAndTxt("VEK:test", "%s %d", "value", 3);
        FAIL() << "mexErrMsgIdAndTxt returned";
    } catch (const vek::standalone::HostError& error) {
        EXPECT_EQ(error.identifier(), "VEK:test");
        EXPECT_STREQ(error.what(), "value 3");
    }
}

TEST(Host, KeepsReturnedOutputsAndReclaimsTheRest) {
    Host host;
    const mxArray* ratings = host.matrix(2, 2, {5, 0, 1, 4});
    const mxArray* none = host.matrix(0, 0);
    const mxArray* params = host.matrix(1, 4, {0, 0, 0, 1});
    EXPECT_EQ(host.arrayCount(), 3u);

    const CallResult first = host.call(3, {ratings, none, params});
    ASSERT_FALSE(first.failed) << first.errorMessage;
    EXPECT_EQ(host.temporaryArrayCount(), 0u);
    // The three inputs plus the three returned outputs; temporaries of the call are gone.
    EXPECT_EQ(host.arrayCount(), 6u);

    // The first call's outputs stay readable after the next call.
    const std::vector<double> firstX = Host::values(first.outputs[0]);
    const CallResult second = host.call(3, {ratings, none, params});
    ASSERT_FALSE(second.failed) << second.errorMessage;
    EXPECT_EQ(host.arrayCount(), 9u);
    EXPECT_EQ(Host::values(first.outputs[0]), firstX);
    EXPECT_EQ(Host::values(second.outputs[0]), firstX);
}

TEST(Host, ByteLimitMakesArrayCreationFail) {
    Host host;
    host.limitCallBytes(100);
    EXPECT_THROW(mxCreateDoubleMatrix(4, 4, mxREAL), std::bad_alloc);  // 128 bytes
    const mxArray* small = mxCreateDoubleMatrix(3, 4, mxREAL);         // 96 bytes
    EXPECT_EQ(Host::values(small), (std::vector<double>(12, 0.0)));
    // The refused 128 bytes were not charged, but the 96 granted were, so 8 more exceed 100.
    EXPECT_THROW(mxCreateDoubleMatrix(1, 1, mxREAL), std::bad_alloc);  // 104 in all
    EXPECT_EQ(host.temporaryArrayCount(), 1u);
}

TEST(HostDeathTest, OnlyOneHostAtATime) {
    // The statement runs in a child process, so the abort does not end the test program.
    EXPECT_DEATH(
        {
            Host first;
            Host second;
        },
        "only one Host");
}

}  // namespace
