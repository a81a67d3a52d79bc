/*
 * Turns a printf format and its va_list into a std::string, with no state kept between calls.
 * formatText leaves the whole format to the C library, measuring first and writing second.
 * formatTextNaNAsOctave walks the format itself, rebuilds one conversion at a time and passes it
 * with its argument to detail::appendPiece, so that it can step in where the argument is a NaN.
 * Both read arguments by the types the format names, so format and arguments must agree as they
 * must for printf.
 */
#ifndef VEK_HOSTS_FORMAT_TEXT_H
#define VEK_HOSTS_FORMAT_TEXT_H

// The text of a printf-style call, for the hosts' console service
// (mexPrintf): every host formats the module's lines the same way (Octave's
// VEK.mex with NaN spelled as Octave spells it).

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace vek {
namespace hosts {

// The second pass reads args itself, so the caller must not take further arguments from it
// afterwards, only call va_end.
inline std::string formatText(const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up the list it is given, so it gets a copy and args stays fresh for
    // the writing pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Zero is an empty text and a negative length a formatting error; both come back as an empty
    // string.
    if (length <= 0) {
        return std::string();
    }
    // One char more than the text, because vsnprintf also writes a terminating NUL; the resize
    // below takes it off again.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

namespace detail {

// Formats one value by a spec that holds exactly one conversion. Value must be the type that spec
// names after the default promotions, since it goes through snprintf's variable arguments
// unchecked.
template <typename Value>
inline void appendPiece(std::string& out, const std::string& spec, Value value) {
    char buffer[512];
    const int length = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
    if (length < 0) {
        return;
    }
    // snprintf returns the length the full text needs, even when it cut it short. A length of 511
    // still fits beside the NUL; 512 does not, and a field such as %600d takes the second pass
    // below.
    if (static_cast<std::size_t>(length) < sizeof buffer) {
        out.append(buffer, static_cast<std::size_t>(length));
        return;
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(&text[0], text.size(), spec.c_str(), value);
    out.append(text, 0, static_cast<std::size_t>(length));
}

}  // namespace detail

// formatText, except that a NaN given to a floating conversion (%f, %e,
// %g, %a and their capitals) prints as "NaN", padded to the field's width:
// what Octave's own printf prints and its documentation shows, where the
// C library prints "nan" or "-nan" by the NaN's sign bit (0/0 has it set on
// x86). Every other conversion is the C library's.
inline std::string formatTextNaNAsOctave(const char* format, va_list args) {
    va_list ap;
    // Works on a copy, so the caller's args is not advanced.
    va_copy(ap, args);
    std::string out;
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string flags;
        // strchr also finds the terminating NUL of its set, so the end of the format has to be
        // tested first, here and for the length letters below.
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
            flags += *p++;
        }
        int width = -1;
        if (*p == '*') {
            width = va_arg(ap, int);
            // As in C, a negative width from the argument list means left-aligned: -8 becomes the
            // flag '-' and width 8.
            if (width < 0) {
                flags += '-';
                width = -width;
            }
            ++p;
        } else if (std::isdigit(static_cast<unsigned char>(*p))) {
            width = 0;
            while (std::isdigit(static_cast<unsigned char>(*p))) {
                width = width * 10 + (*p++ - '0');
            }
        }
        int precision = -1;
        if (*p == '.') {
            ++p;
            // A point with no digits means precision 0, which differs from no precision at all
            // (-1). A negative value taken for '*' stays negative and is left out of the spec, as
            // C prescribes.
            precision = 0;
            if (*p == '*') {
                precision = va_arg(ap, int);
                ++p;
            } else {
                while (std::isdigit(static_cast<unsigned char>(*p))) {
                    precision = precision * 10 + (*p++ - '0');
                }
            }
        }
        std::string length;
        while (*p != '\0' && std::strchr("hlLjzt", *p) != nullptr) {
            length += *p++;
        }
        const char conversion = *p;
        // The format ended inside a conversion: the unfinished piece is dropped.
        if (conversion == '\0') {
            break;
        }
        ++p;
        // Stars are replaced by their values here, so "%-*.*f" with 8 and 3 becomes "%-8.3f" and
        // appendPiece has only the value itself to pass.
        std::string spec = "%" + flags;
        if (width >= 0) {
            spec += std::to_string(width);
        }
        if (precision >= 0) {
            spec += "." + std::to_string(precision);
        }
        spec += length;
        spec += conversion;
        switch (conversion) {
            case 'd':
            case 'i':
                if (length == "l") {
                    detail::appendPiece(out, spec, va_arg(ap, long));
                } else if (length == "ll") {
                    detail::appendPiece(out, spec, va_arg(ap, long long));
                } else if (length == "j") {
                    detail::appendPiece(out, spec, va_arg(ap, std::intmax_t));
                } else if (length == "z" || length == "t") {
                    detail::appendPiece(out, spec, va_arg(ap, std::ptrdiff_t));
                } else {
                    // h and hh land here too: such arguments arrive promoted to int, and the
                    // length kept in the spec makes snprintf narrow them again.
                    detail::appendPiece(out, spec, va_arg(ap, int));
                }
                break;
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                if (length == "l") {
                    detail::appendPiece(out, spec, va_arg(ap, unsigned long));
                } else if (length == "ll") {
                    detail::appendPiece(out, spec, va_arg(ap, unsigned long long));
                } else if (length == "j") {
                    detail::appendPiece(out, spec, va_arg(ap, std::uintmax_t));
                } else if (length == "z" || length == "t") {
                    detail::appendPiece(out, spec, va_arg(ap, std::size_t));
                } else {
                    detail::appendPiece(out, spec, va_arg(ap, unsigned int));
                }
                break;
            case 'c':
                detail::appendPiece(out, spec, va_arg(ap, int));
                break;
            case 's':
                detail::appendPiece(out, spec, va_arg(ap, const char*));
                break;
            case 'p':
                detail::appendPiece(out, spec, va_arg(ap, void*));
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                const bool isLong = length == "L";
                // The type read must follow the length letter; reading the wrong one would
                // misplace the arguments after it. Widening a double to long double loses nothing.
                const long double value = isLong ? va_arg(ap, long double) : va_arg(ap, double);
                if (std::isnan(value)) {
                    const std::string nan = "NaN";
                    // Width 8 gives 5 blanks. Precision, sign and zero flags have no effect on a
                    // NaN, so %08.3f also pads with blanks.
                    const std::size_t pad =
                        width > 3 ? static_cast<std::size_t>(width) - nan.size() : 0;
                    const bool left = flags.find('-') != std::string::npos;
                    out += left ? nan + std::string(pad, ' ') : std::string(pad, ' ') + nan;
                } else if (isLong) {
                    detail::appendPiece(out, spec, value);
                } else {
                    // The spec has no L here, so the value must go back to double to match it.
                    detail::appendPiece(out, spec, static_cast<double>(value));
                }
                break;
            }
            // The pointer is still taken from the list, so that later conversions read their own
            // arguments.
            case 'n':
                // Nothing is written through it: the count is of no use here.
                va_arg(ap, void*);
                break;
            default:
                // An unknown conversion is printed as rebuilt, and no argument is taken for it.
                out += spec;
                break;
        }
    }
    va_end(ap);
    return out;
}

}  // namespace hosts
}  // namespace vek

#endif
