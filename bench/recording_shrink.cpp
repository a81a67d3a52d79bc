// The module's low-rank step compiled under another name, so that the
// benchmark can put a pass-through in front of it (shrink_hook.cpp) that
// records the targets each iteration hands to it. The code and the flags
// are the module's own.
#define shrinkSingularValues vekBenchRealShrinkSingularValues
#include "module/solver/shrink_singular_values.cpp"
#undef shrinkSingularValues
