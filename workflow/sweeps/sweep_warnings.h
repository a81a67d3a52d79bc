// What a sweep tells its caller about its rows once it ends, the same from
// every front end: the taus it runs when it was given none, and the jobs
// whose S flagged nobody, everybody, or grew without bound.

#ifndef VEK_SWEEPS_SWEEP_WARNINGS_H
#define VEK_SWEEPS_SWEEP_WARNINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "workflow/sweeps/sweep_csv.h"

namespace vek {

// The taus of a sweep given none, from a calibration of its ratings: the
// band's low edge, the chosen tau and the band's high edge (the tau alone
// without a band), each to four significant digits so that the rows' taus
// read as the command prints them; ascending, without repeats.
std::vector<double> tausAroundCalibration(double tau, bool bandFound, double bandLow,
                                          double bandHigh);
// "0.1,0.2034": taus as the messages print them (%.4g, comma-separated).
std::string tauListText(const std::vector<double>& taus);

// VEK jobs whose S flagged no rating or ratings of every user, or whose
// decomposition diverged, told apart by tau: one warning each at the end
// of a sweep, not one per job. Peer rows are not counted.
class FlagTally {
public:
    void add(const SweepRecord& record);
    // The warnings, without the "vek: warning: " prefix; calibrated: the
    // taus came from a calibration, so lowering tau means giving them
    // (taus: how the front end names that option).
    std::vector<std::string> warnings(bool calibrated,
                                      const std::string& taus = "--taus") const;

private:
    int64_t vekJobs_ = 0;
    int64_t none_ = 0;
    int64_t every_ = 0;
    int64_t diverged_ = 0;
    std::vector<double> noneTaus_;
    std::vector<double> everyTaus_;
    std::vector<double> divergedTaus_;
};

}  // namespace vek

#endif
