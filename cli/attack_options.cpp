#include "attack_options.h"

#include <cmath>

namespace vek {
namespace cli {

const std::vector<std::string>& attackOptionNames() {
    static const std::vector<std::string> names = {
        "target",       "target-band", "popular",      "segment",      "segment-size",
        "target-count", "filler-pool", "profile-size", "filler-noise", "target-shift"};
    return names;
}

std::vector<std::string> nonEmptyList(const std::string& option, const std::string& text) {
    std::vector<std::string> parts = splitList(text);
    for (const std::string& part : parts) {
        if (part.empty()) {
            throw UsageError("--" + option + " has an empty entry in '" + text + "'");
        }
    }
    return parts;
}

void parseModelList(const std::string& option, const std::string& text,
                    std::vector<AttackModel>* models, std::vector<AttackModel>* hiddenModels) {
    models->clear();
    hiddenModels->clear();
    for (const std::string& name : nonEmptyList(option, text)) {
        AttackModel model;
        bool hidden = false;
        if (!parsePointModel(name, &model, &hidden)) {
            throw UsageError("unknown attack model '" + name + "' in --" + option +
                             " (random, average, bandwagon, segment, lovehate, each also as "
                             "MODEL-hidden)");
        }
        (hidden ? hiddenModels : models)->push_back(model);
    }
}

std::vector<AttackModel> parseModelList(const std::string& option, const std::string& text) {
    std::vector<AttackModel> models;
    for (const std::string& name : nonEmptyList(option, text)) {
        AttackModel model;
        if (!parseAttackModel(name, &model)) {
            throw UsageError("unknown attack model '" + name + "' in --" + option +
                             " (random, average, bandwagon, segment, lovehate)");
        }
        models.push_back(model);
    }
    return models;
}

int32_t positiveCount(const Arguments& args, const std::string& option,
                      const std::string& fallback) {
    const int64_t value = parseInteger(option, args.value(option, fallback));
    if (value < 1 || value > 1000000) {
        throw UsageError("--" + option + " must be a whole number from 1 to 1000000, not " +
                         std::to_string(value));
    }
    return static_cast<int32_t>(value);
}

void readAttackOptions(const Arguments& args, AttackSpec* spec) {
    if (args.has("target") && args.has("target-band")) {
        throw UsageError("give --target or --target-band, not both");
    }
    if (args.has("target")) {
        spec->targets = nonEmptyList("target", args.value("target"));
    }
    if (args.has("target-band")) {
        const std::string text = args.value("target-band");
        const std::vector<std::string> band = splitList(text);
        if (band.size() != 2 || band[0].empty()) {
            throw UsageError("--target-band is written LOW,HIGH (or LOW, for no upper bound), "
                             "not '" + text + "'");
        }
        spec->bandLow = parseInteger("target-band", band[0]);
        spec->bandHigh = band[1].empty() ? -1 : parseInteger("target-band", band[1]);
        if (spec->bandLow < 0 || (spec->bandHigh >= 0 && spec->bandHigh < spec->bandLow)) {
            throw UsageError("--target-band needs 0 <= LOW <= HIGH, not '" + text + "'");
        }
    }
    if (args.has("popular")) {
        spec->popularCount = positiveCount(args, "popular", "3");
    }
    if (args.has("segment") && args.has("segment-size")) {
        throw UsageError("give --segment or --segment-size, not both");
    }
    if (args.has("segment")) {
        spec->segment = nonEmptyList("segment", args.value("segment"));
    }
    if (args.has("segment-size")) {
        spec->segmentSize = positiveCount(args, "segment-size", "5");
    }
    if (args.has("target") && args.has("target-count")) {
        throw UsageError("give --target or --target-count, not both: the count is of targets "
                         "drawn from the band");
    }
    if (args.has("target-count")) {
        spec->targetCount = positiveCount(args, "target-count", "1");
    }
    if (args.has("filler-pool")) {
        const std::string text = args.value("filler-pool");
        if (!parseFillerPool(text, &spec->fillerPool, &spec->popularShare)) {
            throw UsageError("--filler-pool must be uniform, popular or popular:SHARE, not '" +
                             text + "'");
        }
        if (!(spec->popularShare > 0.0 && spec->popularShare <= 1.0)) {
            throw UsageError("--filler-pool popular:SHARE needs a SHARE in (0, 1], not '" + text +
                             "'");
        }
    }
    if (args.has("profile-size") &&
        !parseProfileSizes(args.value("profile-size"), &spec->profileSizes)) {
        throw UsageError("--profile-size must be fixed or real, not '" +
                         args.value("profile-size") + "'");
    }
    if (args.has("filler-noise")) {
        spec->fillerNoise = parseDouble("filler-noise", args.value("filler-noise"));
        if (!(spec->fillerNoise >= 0.0 && std::isfinite(spec->fillerNoise))) {
            throw UsageError("--filler-noise is a standard deviation: a finite number of 0 or "
                             "more, not '" + args.value("filler-noise") + "'");
        }
    }
    if (args.has("target-shift")) {
        spec->targetShift = parseDouble("target-shift", args.value("target-shift"));
        if (!(spec->targetShift >= 0.0 && spec->targetShift <= 1.0)) {
            throw UsageError("--target-shift is a share of the profiles in [0, 1], not '" +
                             args.value("target-shift") + "'");
        }
    }
}

}  // namespace cli
}  // namespace vek
