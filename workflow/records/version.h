// The release of the vek tools: printed by `vek --version`, recorded in
// every metrics.json and calibration.json, and the Python package's
// __version__.

#ifndef VEK_RECORDS_VERSION_H
#define VEK_RECORDS_VERSION_H

namespace vek {

// "MAJOR.MINOR.PATCH"
const char* vekVersion();

}  // namespace vek

#endif
