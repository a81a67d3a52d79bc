// The options a front end was given, by name, as text: the one shape the
// spec builders read, whether the values come from the command line, a
// Python dict or Octave's name/value pairs.

#ifndef VEK_WORKFLOW_OPTIONS_GIVEN_OPTIONS_H
#define VEK_WORKFLOW_OPTIONS_GIVEN_OPTIONS_H

#include <functional>
#include <optional>
#include <string>

namespace vek {

struct GivenOptions {
    // The command of the option table whose declarations check the values.
    unsigned command = 0;
    // An option's text by its name (without "--"); nullopt when not given.
    std::function<std::optional<std::string>(const std::string& name)> text;

    bool has(const std::string& name) const { return text && text(name).has_value(); }
    std::string value(const std::string& name, const std::string& fallback = "") const {
        std::optional<std::string> given = text ? text(name) : std::nullopt;
        return given ? *given : fallback;
    }
};

}  // namespace vek

#endif
