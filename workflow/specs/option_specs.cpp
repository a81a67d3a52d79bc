/*
 * Reads the text of given options into an AttackSpec or a CalibrationSpec and turns bad values
 * into OptionError. calibrationSpecOfOptions fills its own fields first, has readAttackOptions
 * fill the nested attack, and last builds the sweep grid once to see whether the whole is
 * accepted. Most fields are written only when their option was given, so the defaults in the spec
 * stand otherwise. The model lists and the other comma-separated values share nonEmptyList.
 */
#include "workflow/specs/option_specs.h"

#include <stdexcept>

#include "workflow/options/command_arguments.h"
#include "workflow/options/option_table.h"
#include "workflow/sweeps/sweep_grid.h"

namespace vek {

namespace {

// A name the table does not hold for this command is a mistake in the program and not in the
// user's input, so it raises logic_error instead of OptionError.
const OptionDeclaration& declared(const GivenOptions& given, const std::string& name) {
    const OptionDeclaration* decl = findOption(name, given.command);
    if (decl == nullptr) {
        throw std::logic_error("the option table has no --" + name + " for vek " +
                               commandName(given.command));
    }
    return *decl;
}

// The option's text, or the table's default when it was not given, checked.
OptionValue checked(const GivenOptions& given, const std::string& name) {
    const OptionDeclaration& decl = declared(given, name);
    return checkOptionValue(decl, given.value(name, decl.defaultText));
}

// The narrowing to 32 bits tests nothing itself, so any limit on the count has to come from
// checkOptionValue.
int32_t checkedCount(const GivenOptions& given, const std::string& name) {
    return static_cast<int32_t>(checked(given, name).integer);
}

}  // namespace

// Built on the first call and kept for the life of the program, so callers may hold the reference.
// An option added to readAttackOptions belongs in this list too.
const std::vector<std::string>& attackOptionNames() {
    static const std::vector<std::string> names = {
        "target",       "target-band", "popular",      "segment",      "segment-size",
        "target-count", "filler-pool", "profile-size", "filler-noise", "target-shift"};
    return names;
}

// An entry left blank, as in "random,,average", is refused here, so callers need not test for it.
// The message quotes the whole text because the blank part alone would show nothing.
std::vector<std::string> nonEmptyList(const std::string& option, const std::string& text) {
    std::vector<std::string> parts = splitList(text);
    for (const std::string& part : parts) {
        if (part.empty()) {
            throw OptionError("--" + option + " has an empty entry in '" + text + "'");
        }
    }
    return parts;
}

// Both lists are emptied before the first name is read, so after a throw they hold the names that
// came before the bad one. Each list keeps the order of the text, but the order between plain and
// hidden names is lost.
void parseModelList(const std::string& option, const std::string& text,
                    std::vector<AttackModel>* models, std::vector<AttackModel>* hiddenModels) {
    models->clear();
    hiddenModels->clear();
    for (const std::string& name : nonEmptyList(option, text)) {
        AttackModel model;
        bool hidden = false;
        if (!parsePointModel(name, &model, &hidden)) {
            throw OptionError("unknown attack model '" + name + "' in --" + option +
                              " (random, average, bandwagon, segment, lovehate, "
                              "reverse-bandwagon, mixed, copy, each also as MODEL-hidden)");
        }
        (hidden ? hiddenModels : models)->push_back(model);
    }
}

// Builds a local list, so a bad name leaves the caller with nothing half filled.
std::vector<AttackModel> parseModelList(const std::string& option, const std::string& text) {
    std::vector<AttackModel> models;
    for (const std::string& name : nonEmptyList(option, text)) {
        AttackModel model;
        if (!parseAttackModel(name, &model)) {
            throw OptionError("unknown attack model '" + name + "' in --" + option +
                              " (random, average, bandwagon, segment, lovehate, "
                              "reverse-bandwagon, mixed, copy)");
        }
        models.push_back(model);
    }
    return models;
}

// Checks and writes alternate, so a throw can leave spec partly changed; a caller should drop it
// then. Conflicts are judged by which options are present, whatever their values.
void readAttackOptions(const GivenOptions& given, AttackSpec* spec) {
    if (given.has("target") && given.has("target-band")) {
        throw OptionError("give --target or --target-band, not both");
    }
    if (given.has("target")) {
        spec->targets = nonEmptyList("target", given.value("target"));
    }
    if (given.has("target-band")) {
        parseTargetBand(given.value("target-band"), &spec->bandLow, &spec->bandHigh);
    }
    if (given.has("popular")) {
        spec->popularCount = checkedCount(given, "popular");
    }
    if (given.has("segment") && given.has("segment-size")) {
        throw OptionError("give --segment or --segment-size, not both");
    }
    if (given.has("segment")) {
        spec->segment = nonEmptyList("segment", given.value("segment"));
    }
    if (given.has("segment-size")) {
        spec->segmentSize = checkedCount(given, "segment-size");
    }
    if (given.has("target") && given.has("target-count")) {
        throw OptionError("give --target or --target-count, not both: the count is of targets "
                          "drawn from the band");
    }
    if (given.has("target-count")) {
        spec->targetCount = checkedCount(given, "target-count");
    }
    if (given.has("filler-pool")) {
        const std::string text = given.value("filler-pool");
        if (!parseFillerPool(text, &spec->fillerPool, &spec->popularShare)) {
            throw OptionError("--filler-pool must be uniform, popular or popular:SHARE, not '" +
                              text + "'");
        }
        // Runs for every accepted form, so popularShare must lie in range even when the text names
        // no share. The negated test also refuses NaN.
        if (!(spec->popularShare > 0.0 && spec->popularShare <= 1.0)) {
            throw OptionError("--filler-pool popular:SHARE needs a SHARE in (0, 1], not '" +
                              text + "'");
        }
    }
    // The parser runs only when the option is present, since && stops at the first false operand.
    if (given.has("profile-size") &&
        !parseProfileSizes(given.value("profile-size"), &spec->profileSizes)) {
        throw OptionError("--profile-size must be fixed or real, not '" +
                          given.value("profile-size") + "'");
    }
    if (given.has("filler-noise")) {
        spec->fillerNoise = checked(given, "filler-noise").number;
    }
    if (given.has("target-shift")) {
        spec->targetShift = checked(given, "target-shift").number;
    }
}

CalibrationSpec calibrationSpecOfOptions(const GivenOptions& given) {
    CalibrationSpec spec;
    if (given.has("models")) {
        parseModelList("models", given.value("models"), &spec.models, &spec.hiddenModels);
    }
    if (given.has("intent")) {
        parseAttackIntent(checked(given, "intent").word, &spec.intent);
    }
    // This size and the filler below go through parseDouble and not through checked(), so the
    // option table is not consulted for them here.
    if (given.has("probe-size")) {
        spec.probeSize = parseDouble("probe-size", given.value("probe-size"));
    }
    if (given.has("filler")) {
        spec.fillerSize = parseDouble("filler", given.value("filler"));
    }
    // Read without asking whether it was given: checked() falls back on the table's default, which
    // therefore replaces whatever the spec starts with.
    spec.seeds = checkedCount(given, "seeds");
    if (given.has("calibration-iterations")) {
        spec.iterations = checkedCount(given, "calibration-iterations");
    }
    if (given.has("sample-users")) {
        const OptionValue sample = checked(given, "sample-users");
        // The word "all" maps to the constant kAllUsers; any other accepted value is taken as a
        // number, so 200 samples 200 users.
        spec.sampleUsers = sample.word == "all" ? kAllUsers : static_cast<int32_t>(sample.integer);
    }
    if (given.has("max-jobs")) {
        spec.maxJobs = checkedCount(given, "max-jobs");
    }
    if (given.has("base-seed")) {
        spec.baseSeed = static_cast<uint64_t>(checked(given, "base-seed").integer);
    }
    // Must come before the trial grid below, which would otherwise judge the spec without its
    // attack settings.
    readAttackOptions(given, &spec.attack);
    // The grid's own refusals (a budget below one round, ...) are bad
    // options too.
    try {
        // The grid itself is thrown away; only its exceptions matter. The fields left to the
        // caller still hold their defaults at this point, so the trial says nothing about them.
        // Only invalid_argument is translated, and a plain logic_error still passes through as a
        // program error.
        calibrationGrid(spec);
    } catch (const std::invalid_argument& error) {
        throw OptionError(error.what());
    }
    return spec;
}

}  // namespace vek
