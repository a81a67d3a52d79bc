#include "attack_options.h"

namespace vek {
namespace cli {

const char kAttackOptionsHelp[] =
    "  --target ID,...       target items (default: one drawn from the band)\n"
    "  --target-band LO,HI   draw the target among the items with LO..HI ratings\n"
    "                        (default 1, no upper bound; 'LO,' leaves HI open)\n"
    "  --popular N           bandwagon: most rated items at the maximum (default 3)\n"
    "  --segment ID,...      segment: its items (default: the --segment-size items\n"
    "  --segment-size N        most often rated with the target; default 5)\n";

const std::vector<std::string>& attackOptionNames() {
    static const std::vector<std::string> names = {"target", "target-band", "popular",
                                                   "segment", "segment-size"};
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
}

}  // namespace cli
}  // namespace vek
