// VEK.mex's console under Octave. Octave's mexPrintf formats with the C
// library, so the module's "recall %f" of 0/0 read "recall -nan" where
// Octave itself, and the documentation, write NaN.

#include <cstdarg>
#include <string>

#include "mex.h"
#include "hosts/format_text.h"

// The name octave_console_names.h gave it here; below, Octave's own.
#undef mexPrintf
extern "C" int mexPrintf(const char* format, ...);

extern "C" int vek_octave_mexPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = vek::hosts::formatTextNaNAsOctave(format, args);
    va_end(args);
    return mexPrintf("%s", text.c_str());
}
