#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vek {
namespace {

std::string nonFiniteText(double value) {
    return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
}

// to_chars rather than printf: the same text whatever locale a host set.
std::string fixedDigits(double value, int decimals) {
    char buffer[64];
    const std::to_chars_result result = std::to_chars(
        buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::string significantDigits(double value, int digits) {
    char buffer[64];
    const std::to_chars_result result = std::to_chars(
        buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    std::string text(buffer, result.ptr);
    // printf's %g writes at least two exponent digits ("1e-05"); so do we.
    const size_t e = text.find('e');
    if (e != std::string::npos && e + 3 == text.size()) {
        text.insert(e + 2, "0");
    }
    return text;
}

}  // namespace

std::string shortestNumber(double value) {
    if (!std::isfinite(value)) {
        return nonFiniteText(value);
    }
    char buffer[64];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string formatMetric(double value) {
    if (!std::isfinite(value)) {
        return nonFiniteText(value);
    }
    const double magnitude = std::fabs(value);
    if (magnitude == 0.0) {
        return "0.000";
    }
    if (magnitude < 1e-4 || magnitude >= 1e9) {
        return significantDigits(value, 3);
    }
    if (magnitude >= 1.0) {
        return fixedDigits(value, 3);
    }
    // Below 1: as many decimals as three significant digits need, at least
    // three. A value that rounds up into the next power of ten (0.09996 to
    // "0.1000") takes one decimal fewer, so that it still shows three.
    const int leadingZeros = static_cast<int>(-std::floor(std::log10(magnitude))) - 1;
    int decimals = std::max(3, leadingZeros + 3);
    std::string text = fixedDigits(value, decimals);
    if (decimals > 3) {
        double shown = 0.0;
        std::from_chars(text.data() + (value < 0 ? 1 : 0), text.data() + text.size(), shown);
        if (shown >= std::pow(10.0, -leadingZeros)) {
            text = fixedDigits(value, decimals - 1);
        }
    }
    return text;
}

std::string formatTau(double value) {
    if (!std::isfinite(value)) {
        return nonFiniteText(value);
    }
    return significantDigits(value, 4);
}

}  // namespace vek
