#include "workflow/records/run_record.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "workflow/rating_files/number_text.h"

namespace vek {

std::string utcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string runRecordJson(const RunRecord& record) {
    std::string out = "{\"tau\": " + jsonNumber(record.tau) + ", \"alpha\": " + jsonNumber(record.alpha) +
                      ", \"eta\": " + jsonNumber(record.eta) +
                      ", \"num_iterations\": " + jsonNumber(record.numIterations) +
                      ", \"tau_source\": " + jsonQuoted(record.tauSource) +
                      ", \"route\": " + jsonQuoted(record.route) +
                      ", \"detector\": " + jsonQuoted(record.detector) +
                      ", \"score\": " + jsonQuoted(record.score) +
                      ", \"input\": {\"path\": " + jsonQuoted(record.inputPath) +
                      ", \"data_identity\": " + jsonQuoted(record.dataIdentity) + "}" +
                      ", \"version\": " + jsonQuoted(record.version) + ", \"argv\": [";
    for (size_t i = 0; i < record.argv.size(); ++i) {
        out += (i ? ", " : "") + jsonQuoted(record.argv[i]);
    }
    out += "], \"started\": " + jsonQuoted(record.started) +
           ", \"ended\": " + jsonQuoted(record.ended) +
           ", \"threads\": " + std::to_string(record.threads);
    if (record.jobs > 0) {
        out += ", \"jobs\": " + std::to_string(record.jobs);
    }
    return out + "}";
}

std::string withRunRecord(const std::string& object, const RunRecord& record) {
    size_t end = object.find_last_not_of(" \t\r\n");
    if (end == std::string::npos || end == 0 || object[end] != '}' || object[0] != '{') {
        throw std::invalid_argument("withRunRecord: the text is not a JSON object");
    }
    // An object with keys gets a comma; "{}" gets none.
    size_t before = object.find_last_not_of(" \t\r\n", end - 1);
    const bool empty = before != std::string::npos && object[before] == '{';
    const bool multiline = object.find('\n') != std::string::npos;
    return object.substr(0, before + 1) + (empty ? "" : ",") + (multiline ? "\n  " : " ") +
           "\"run\": " + runRecordJson(record) + (multiline ? "\n" : "") + "}";
}

}  // namespace vek
