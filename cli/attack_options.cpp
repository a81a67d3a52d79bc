#include "attack_options.h"

#include <cmath>

namespace vek {
namespace cli {

// The list is a function-local static, so the reference stays valid for the whole run, and begin()
// and end() taken from two separate calls belong to the same vector. An option read in
// readAttackOptions must be named here too, since callers build their lists of value options from
// this one.
const std::vector<std::string>& attackOptionNames() {
    static const std::vector<std::string> names = {
        "target",       "target-band", "popular",      "segment",      "segment-size",
        "target-count", "filler-pool", "profile-size", "filler-noise", "target-shift"};
    return names;
}

// The message quotes the whole text and not the empty entry, which would show as nothing. With
// "a,,b" the user sees the full list and can find the doubled comma.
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
                             " (random, average, bandwagon, segment, lovehate, reverse-bandwagon, "
                             "mixed, copy, each also as "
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
                             " (random, average, bandwagon, segment, lovehate, reverse-bandwagon, "
                             "mixed, copy)");
        }
        models.push_back(model);
    }
    return models;
}

void readAttackOptions(const Arguments& args, AttackSpec* spec) {
    if (args.has("target") && args.has("target-band")) {
        throw UsageError("give --target or --target-band, not both");
    }
    if (args.has("target")) {
        spec->targets = nonEmptyList("target", args.value("target"));
    }
    if (args.has("target-band")) {
        try {
            parseTargetBand(args.value("target-band"), &spec->bandLow, &spec->bandHigh);
        } catch (const OptionError& error) {
            throw UsageError(error.what());
        }
    }
    if (args.has("popular")) {
        spec->popularCount = checkedCount(args, "popular");
    }
    if (args.has("segment") && args.has("segment-size")) {
        throw UsageError("give --segment or --segment-size, not both");
    }
    if (args.has("segment")) {
        spec->segment = nonEmptyList("segment", args.value("segment"));
    }
    if (args.has("segment-size")) {
        spec->segmentSize = checkedCount(args, "segment-size");
    }
    if (args.has("target") && args.has("target-count")) {
        throw UsageError("give --target or --target-count, not both: the count is of targets "
                         "drawn from the band");
    }
    if (args.has("target-count")) {
        spec->targetCount = checkedCount(args, "target-count");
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
        spec->fillerNoise = checkedOption(args, "filler-noise").number;
    }
    if (args.has("target-shift")) {
        spec->targetShift = checkedOption(args, "target-shift").number;
    }
}

}  // namespace cli
}  // namespace vek
