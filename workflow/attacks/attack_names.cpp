// The models', intents', filler pools' and profile sizes' names, as the
// front ends write and read them.

#include "inject_attack.h"

#include <cctype>
#include <charconv>
#include <system_error>

#include "workflow/rating_files/number_text.h"

namespace vek {

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

const char* attackModelName(AttackModel model) {
    switch (model) {
        case AttackModel::Random:
            return "random";
        case AttackModel::Average:
            return "average";
        case AttackModel::Bandwagon:
            return "bandwagon";
        case AttackModel::Segment:
            return "segment";
        case AttackModel::LoveHate:
            return "lovehate";
        case AttackModel::ReverseBandwagon:
            return "reverse-bandwagon";
        case AttackModel::Mixed:
            return "mixed";
        case AttackModel::Copy:
            return "copy";
    }
    return "unknown";
}

bool parseAttackModel(const std::string& name, AttackModel* model) {
    struct Entry {
        const char* name;
        AttackModel model;
    };
    static const Entry kNames[] = {
        {"random", AttackModel::Random},       {"average", AttackModel::Average},
        {"bandwagon", AttackModel::Bandwagon}, {"segment", AttackModel::Segment},
        {"lovehate", AttackModel::LoveHate},   {"love/hate", AttackModel::LoveHate},
        {"love-hate", AttackModel::LoveHate},
        {"reverse-bandwagon", AttackModel::ReverseBandwagon},
        {"reversebandwagon", AttackModel::ReverseBandwagon},
        {"reverse_bandwagon", AttackModel::ReverseBandwagon},
        {"mixed", AttackModel::Mixed},         {"copy", AttackModel::Copy},
    };
    const std::string lower = lowerCase(name);
    for (const Entry& entry : kNames) {
        if (lower == entry.name) {
            if (model)
                *model = entry.model;
            return true;
        }
    }
    return false;
}

const char* attackIntentName(AttackIntent intent) {
    switch (intent) {
        case AttackIntent::Push:
            return "push";
        case AttackIntent::Nuke:
            return "nuke";
    }
    return "unknown";
}

bool parseAttackIntent(const std::string& name, AttackIntent* intent) {
    const std::string lower = lowerCase(name);
    if (lower != "push" && lower != "nuke")
        return false;
    if (intent)
        *intent = lower == "push" ? AttackIntent::Push : AttackIntent::Nuke;
    return true;
}

bool parseFillerPool(const std::string& text, FillerPool* pool, double* share) {
    const std::string lower = lowerCase(text);
    if (lower == "uniform") {
        if (pool)
            *pool = FillerPool::Uniform;
        return true;
    }
    double value = AttackSpec().popularShare;
    if (lower != "popular") {
        const std::string prefix = "popular:";
        if (lower.compare(0, prefix.size(), prefix) != 0)
            return false;
        const char* first = lower.data() + prefix.size();
        const char* last = lower.data() + lower.size();
        const auto result = std::from_chars(first, last, value);
        if (first == last || result.ec != std::errc() || result.ptr != last)
            return false;
    }
    if (pool)
        *pool = FillerPool::Popular;
    if (share)
        *share = value;
    return true;
}

std::string fillerPoolText(FillerPool pool, double share) {
    return pool == FillerPool::Popular ? "popular:" + shortestNumber(share) : "uniform";
}

const char* profileSizesName(ProfileSizes sizes) {
    return sizes == ProfileSizes::Real ? "real" : "fixed";
}

bool parseProfileSizes(const std::string& name, ProfileSizes* sizes) {
    const std::string lower = lowerCase(name);
    if (lower != "fixed" && lower != "real")
        return false;
    if (sizes)
        *sizes = lower == "fixed" ? ProfileSizes::Fixed : ProfileSizes::Real;
    return true;
}

}  // namespace vek
