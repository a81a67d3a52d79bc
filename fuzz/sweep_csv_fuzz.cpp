// libFuzzer target: arbitrary bytes as a sweep or calibration file, the
// file vek sweep and vek calibrate resume from and vek report reads. Bad
// input must end in SweepFileError; rows that parse must write back to the
// same rows, and a calibration's summary of them must hold its promises.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "workflow/calibration/calibrate_tau.h"
#include "workflow/sweeps/sweep_csv.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    vek::SweepFile file;
    try {
        file = vek::parseSweepCsv(text, "fuzz.csv");
    } catch (const vek::SweepFileError&) {
        return 0;
    }
    check(file.completeBytes >= 0 && static_cast<size_t>(file.completeBytes) <= size,
          "complete bytes within the input");

    // What was read writes back to text that reads as the same rows.
    std::string written = vek::sweepCsvHeader() + "\n";
    for (const vek::SweepRecord& record : file.records) {
        written += vek::formatSweepRecord(record);
    }
    const vek::SweepFile again = vek::parseSweepCsv(written, "again.csv");
    check(again.records.size() == file.records.size(), "round trip keeps every row");
    for (size_t i = 0; i < file.records.size(); ++i) {
        const vek::SweepRecord& a = file.records[i];
        const vek::SweepRecord& b = again.records[i];
        check(a.key == b.key && a.tau == b.tau && a.settings == b.settings &&
                  a.targets == b.targets && a.seed == b.seed,
              "round trip keeps the texts");
        check(same(a.precisionAtK, b.precisionAtK) && same(a.auc, b.auc) &&
                  same(a.attackSize, b.attackSize) &&
                  same(a.residualPrecisionAtK, b.residualPrecisionAtK) &&
                  same(a.residualAuc, b.residualAuc) && a.tasteRank == b.tasteRank,
              "round trip keeps the numbers");
        check(a.detector == b.detector, "round trip keeps the detector");
    }

    try {
        const vek::CalibrationResult result = vek::summarizeCalibration(
            file.records, 0.3, std::vector<vek::UserScore>{vek::UserScore::Sum,
                                                           vek::UserScore::Residual});
        for (size_t i = 1; i < result.taus.size(); ++i) {
            check(result.taus[i - 1].tau < result.taus[i].tau, "taus ascending");
        }
        if (result.bandFound) {
            check(result.bandLow <= result.tau && result.tau <= result.bandHigh,
                  "the choice inside its band");
        }
    } catch (const std::invalid_argument&) {
        // A row without a numeric tau is refused by name.
    }
    return 0;
}
