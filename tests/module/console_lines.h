// The module's fixed console lines, shared by the tests that read them back.

#ifndef VEK_TESTS_CONSOLE_LINES_H
#define VEK_TESTS_CONSOLE_LINES_H

namespace vektest {

inline constexpr char kOpen[] =
    "Input contains malicious location, the evaluation output in each iteration is OPEN.\n";
inline constexpr char kClosed[] =
    "Input does not contain malicious location, the evaluation output in each iteration is "
    "CLOSED.\n";

}  // namespace vektest

#endif
