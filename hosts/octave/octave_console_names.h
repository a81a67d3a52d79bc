// Forced into every source of VEK.mex for Octave: the module's console
// lines reach vek_octave_mexPrintf (octave_console.cpp), which formats them
// as the other hosts do but spells NaN as Octave does, then hands the text
// to Octave's own mexPrintf.

#ifndef VEK_HOSTS_OCTAVE_CONSOLE_NAMES_H
#define VEK_HOSTS_OCTAVE_CONSOLE_NAMES_H

#define mexPrintf vek_octave_mexPrintf

#endif
