// hosts/format_text.h, the console formatting the hosts share: Octave's
// VEK.mex spells a NaN as Octave does and formats everything else as the C
// library.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <limits>
#include <string>

#include "hosts/format_text.h"

namespace {

// Runs two va_list formatters through variadic wrappers, so that a test can pass arguments as it
// would to printf. The first test compares NaN under various conversions, flags and widths with
// literal text. The second sends the same format and arguments through both wrappers and expects
// equal strings, so it needs no literal for what the C library prints. Both wrappers end their
// va_list only after the formatter has returned its string.
std::string asOctave(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vek::hosts::formatTextNaNAsOctave(format, args);
    va_end(args);
    return text;
}

std::string asC(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vek::hosts::formatText(format, args);
    va_end(args);
    return text;
}

TEST(FormatTextNaNAsOctave, SpellsNaNAsOctaveDoes) {
    // volatile keeps the division from being folded at compile time, so the NaN gets its sign from
    // the processor: on x86 the sign bit is set, and glibc would print -nan.
    volatile double zero = 0.0;
    const double negativeNaN = zero / zero;  // the module's recall with nobody malicious
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(asOctave("Detection precision %f, recall %f, f1  %f\n", 0.0, negativeNaN, 0.0),
              "Detection precision 0.000000, recall NaN, f1  0.000000\n");
    EXPECT_EQ(asOctave("%f|%e|%g|%G|%a|%.3f", nan, nan, -nan, nan, nan, nan),
              "NaN|NaN|NaN|NaN|NaN|NaN");
    // Width and the minus flag still apply to the word: %8f puts five spaces before NaN, and %*f
    // takes its width 5 from the argument before it. %2f is narrower than the word and cuts
    // nothing.
    EXPECT_EQ(asOctave("[%8f][%-6g][%*f][%-*e][%2f]", nan, nan, 5, nan, 5, nan, nan),
              "[     NaN][NaN   ][  NaN][NaN  ][NaN]");
    EXPECT_EQ(asOctave("%Lf", static_cast<long double>(nan)), "NaN");
}

TEST(FormatTextNaNAsOctave, FormatsEverythingElseAsTheCLibrary) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(asOctave("%d %i %5d %-3d| %s %c %%", -7, 42, 3, 1, "text", 'x'),
              asC("%d %i %5d %-3d| %s %c %%", -7, 42, 3, 1, "text", 'x'));
    EXPECT_EQ(asOctave("%ld %lld %lu %zu %x %X %o %#x %+d", -5L, 1LL << 40, 7UL,
                       static_cast<std::size_t>(9), 255u, 255u, 8u, 16u, 4),
              asC("%ld %lld %lu %zu %x %X %o %#x %+d", -5L, 1LL << 40, 7UL,
                  static_cast<std::size_t>(9), 255u, 255u, 8u, 16u, 4));
    EXPECT_EQ(asOctave("%f %.2f %10.4e %g %08.3f %*.*f %Lg", 0.5, -1.005, 12345.678, 1e-300, 3.14159,
                       9, 2, 2.5, static_cast<long double>(0.25)),
              asC("%f %.2f %10.4e %g %08.3f %*.*f %Lg", 0.5, -1.005, 12345.678, 1e-300, 3.14159,
                  9, 2, 2.5, static_cast<long double>(0.25)));
    // Only NaN is respelled.
    EXPECT_EQ(asOctave("%f %f", inf, -inf), asC("%f %f", inf, -inf));
    const std::string wide(600, 'w');
    EXPECT_EQ(asOctave("<%s>", wide.c_str()), "<" + wide + ">");
    EXPECT_EQ(asOctave("no conversion\n"), "no conversion\n");
    EXPECT_EQ(asOctave(""), "");
}

}  // namespace
