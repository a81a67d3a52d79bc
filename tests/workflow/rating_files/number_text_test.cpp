/*
 * Pins the exact text that formatMetric and formatTau give for doubles. Two tables pair values
 * with their expected strings, NaN and infinity included. A sweep around the powers of ten then
 * checks formatMetric by rule instead of by string, and formatTau is also held against printf.
 */
#include "workflow/rating_files/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace vek {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FormatMetric, ThreeDecimalsFromOneThreeSignificantDigitsBelow) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        // From 1 up, and 0: three decimals.
        {1.0, "1.000"},
        {0.0, "0.000"},
        {-0.0, "0.000"},
        {12.34567, "12.346"},
        {-2.5, "-2.500"},
        {999999999.0, "999999999.000"},
        // Below 1: the digits that matter, never fewer than three decimals.
        {0.5, "0.500"},
        {0.123456, "0.123"},
        {0.019863803942616505, "0.0199"},
        {0.00123456, "0.00123"},
        {0.000123456, "0.000123"},
        {0.0001, "0.000100"},
        {-0.0421, "-0.0421"},
        // Rounding up into the next power of ten keeps three digits.
        {0.09996, "0.100"},
        {0.0009996, "0.00100"},
        {-0.09996, "-0.100"},
        {0.99996, "1.000"},
        // Far from 1: exponents instead of rows of zeros.
        {0.0000123456, "1.23e-05"},
        {-0.0000123456, "-1.23e-05"},
        {1e-300, "1e-300"},
        {1e9, "1e+09"},
        {1.23456e12, "1.23e+12"},
        {kNan, "nan"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatMetric(c.value), c.text) << c.value;
    }
}

TEST(FormatMetric, EveryValueBelowOneShowsThreeSignificantDigits) {
    // Around every power of ten the console shows from 1e-4 to 1.
    for (double decade = 1e-4; decade < 1.0; decade *= 10.0) {
        // Factors just under 1 and just under 10 test the carry into the next power: 0.1 * 0.99999
        // = 0.099999 must read 0.100, not 0.1000.
        for (double factor : {0.9999, 0.99999, 1.0, 1.00001, 1.5, 9.99, 9.9999}) {
            const double value = decade * factor;
            const std::string text = formatMetric(value);
            // Values under 1e-4 lie outside the swept range, and text rounded up to 1.000 has four
            // digits: 0.1 * 9.9999 = 0.99999 gives it.
            if (value < 1e-4 || text == "1.000") continue;
            // Skips leading zeros and the point but keeps trailing zeros, so 0.0100 leaves 100.
            size_t first = text.find_first_not_of("0.");
            ASSERT_NE(first, std::string::npos) << text;
            const std::string digits = text.substr(first);
            EXPECT_EQ(digits.find('.'), std::string::npos) << value << " -> " << text;
            EXPECT_EQ(digits.size(), 3u) << value << " -> " << text;
            // Three significant digits are off by at most half a unit in the third, which is 0.5 %
            // when the digits are 100.
            EXPECT_NEAR(std::stod(text), value, value * 5e-3) << text;
        }
    }
}

TEST(FormatTau, FourSignificantDigitsAsPrintfG) {
    // 12345 is an exact tie between 1.234e+04 and 1.235e+04; the table expects the even last
    // digit.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.01, "0.01"},           {0.0123456, "0.01235"}, {1e-05, "1e-05"},
        {0.000123456, "0.0001235"}, {1.0, "1"},           {12345.0, "1.234e+04"},
        {-0.5, "-0.5"},           {0.0, "0"},             {kNan, "nan"},
        {kInf, "inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatTau(c.value), c.text) << c.value;
        // C leaves the spelling of NaN and infinity partly open, so only finite values are
        // compared with snprintf.
        if (std::isfinite(c.value)) {
            char printed[64];
            std::snprintf(printed, sizeof printed, "%.4g", c.value);
            EXPECT_EQ(formatTau(c.value), printed);
        }
    }
}

}  // namespace
}  // namespace vek
