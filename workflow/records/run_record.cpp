/*
 * Turns a RunRecord into JSON, alone or inside another object's text. runRecordObject builds the
 * one set of keys; runRecordJson prints it, and withRunRecord puts it under "run" in the text it
 * is given. A key added in runRecordObject therefore reaches both outputs.
 */
#include "workflow/records/run_record.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "workflow/rating_files/number_text.h"

namespace vek {

std::string utcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // gmtime_r fills the local struct, so concurrent calls do not share gmtime's static buffer.
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

Json runRecordObject(const RunRecord& record) {
    Json run;
    run["tau"] = record.tau;
    run["alpha"] = record.alpha;
    run["eta"] = record.eta;
    run["num_iterations"] = record.numIterations;
    run["tau_source"] = record.tauSource;
    run["route"] = record.route;
    run["detector"] = record.detector;
    run["score"] = record.score;
    run["input"]["path"] = record.inputPath;
    run["input"]["data_identity"] = record.dataIdentity;
    run["version"] = record.version;
    run["argv"] = record.argv;
    run["started"] = record.started;
    run["ended"] = record.ended;
    run["threads"] = record.threads;
    // At zero or below the key is left out, not written as 0.
    if (record.jobs > 0) {
        run["jobs"] = record.jobs;
    }
    return run;
}

std::string runRecordJson(const RunRecord& record) {
    return jsonText(runRecordObject(record));
}

std::string withRunRecord(const std::string& object, const RunRecord& record) {
    bool empty = false;
    std::string text = editJsonObject(object, "withRunRecord", [&](Json& value) {
        // Must be read before "run" is set, since the object is not empty afterwards.
        empty = value.empty();
        value["run"] = runRecordObject(record);
    });
    // run.json, "run" alone on one line, has always begun "{ ".
    if (empty && text.find('\n') == std::string::npos) {
        // Index 1 is just past the opening brace, so {"run" becomes { "run".
        text.insert(1, " ");
    }
    return text;
}

}  // namespace vek
