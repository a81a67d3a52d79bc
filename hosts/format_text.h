#ifndef VEK_HOSTS_FORMAT_TEXT_H
#define VEK_HOSTS_FORMAT_TEXT_H

// The text of a printf-style call, for the hosts' console service
// (mexPrintf): every host formats the module's lines the same way.

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace vekhosts {

inline std::string formatText(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace vekhosts

#endif
