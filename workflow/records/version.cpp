/*
 * Holds the release number as a literal that callers needn't free.
 */
#include "workflow/records/version.h"

namespace vek {

const char* vekVersion() { return "0.5.0"; }

}  // namespace vek
