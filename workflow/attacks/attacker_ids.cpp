// The profiles' user ids, never one of the real ones (inject_attack.h says
// how they are made).

#include "attack_internal.h"

#include <algorithm>
#include <string_view>

namespace vek {
namespace internal {

namespace {

// Integer ids, read as orderIds reads them: optional sign, digits, any length.

bool isIntegerId(std::string_view token) {
    size_t start = (!token.empty() && (token[0] == '-' || token[0] == '+')) ? 1 : 0;
    if (start == token.size())
        return false;
    for (size_t k = start; k < token.size(); ++k) {
        if (token[k] < '0' || token[k] > '9')
            return false;
    }
    return true;
}

// An integer as sign and magnitude without leading zeros; zero is never negative.
struct BigInteger {
    bool negative = false;
    std::string digits = "0";
};

BigInteger parseInteger(std::string_view token) {
    BigInteger value;
    value.negative = token[0] == '-';
    if (token[0] == '-' || token[0] == '+')
        token.remove_prefix(1);
    while (token.size() > 1 && token[0] == '0')
        token.remove_prefix(1);
    value.digits = std::string(token);
    if (value.digits == "0")
        value.negative = false;
    return value;
}

bool lessThan(const BigInteger& a, const BigInteger& b) {
    if (a.negative != b.negative)
        return a.negative;
    int magnitude = a.digits.size() != b.digits.size()
                        ? (a.digits.size() < b.digits.size() ? -1 : 1)
                        : a.digits.compare(b.digits);
    return a.negative ? magnitude > 0 : magnitude < 0;
}

// Adds one to a magnitude of decimal digits.
void incrementDigits(std::string* digits) {
    for (size_t k = digits->size(); k-- > 0;) {
        if ((*digits)[k] != '9') {
            ++(*digits)[k];
            return;
        }
        (*digits)[k] = '0';
    }
    digits->insert(digits->begin(), '1');
}

// Subtracts one from a magnitude of decimal digits that is at least 1.
void decrementDigits(std::string* digits) {
    size_t k = digits->size();
    while (k-- > 0) {
        if ((*digits)[k] != '0') {
            --(*digits)[k];
            break;
        }
        (*digits)[k] = '9';
    }
    if (digits->size() > 1 && (*digits)[0] == '0')
        digits->erase(digits->begin());
}

void increment(BigInteger* value) {
    if (!value->negative) {
        incrementDigits(&value->digits);
        return;
    }
    decrementDigits(&value->digits);
    if (value->digits == "0")
        value->negative = false;
}

std::string toToken(const BigInteger& value) {
    return value.negative ? "-" + value.digits : value.digits;
}

}  // namespace

std::vector<std::string> newUserIds(const std::vector<std::string>& realIds, int32_t count) {
    std::vector<std::string> ids;
    ids.reserve(count);
    const bool integers =
        !realIds.empty() && std::all_of(realIds.begin(), realIds.end(),
                                        [](const std::string& id) { return isIntegerId(id); });
    if (integers) {
        // Every new value is above every real one, so neither the value nor
        // (written canonically) the token can match a real id.
        BigInteger next = parseInteger(realIds[0]);
        for (const std::string& id : realIds) {
            BigInteger value = parseInteger(id);
            if (lessThan(next, value))
                next = std::move(value);
        }
        for (int32_t k = 0; k < count; ++k) {
            increment(&next);
            ids.push_back(toToken(next));
        }
        return ids;
    }
    // Only ids starting with the stem can block a prefix, and each blocks at
    // most one: "vek-attackK-" is never a prefix of "vek-attackL-".
    const std::string stem = "vek-attack";
    std::vector<std::string_view> nearby;
    for (const std::string& id : realIds) {
        if (id.compare(0, stem.size(), stem) == 0)
            nearby.push_back(id);
    }
    std::string prefix = stem + "-";
    for (int64_t k = 2;; ++k) {
        const bool taken = std::any_of(nearby.begin(), nearby.end(), [&](std::string_view id) {
            return id.compare(0, prefix.size(), prefix) == 0;
        });
        if (!taken)
            break;
        prefix = stem + std::to_string(k) + "-";
    }
    const size_t width = std::to_string(count).size();
    for (int32_t k = 1; k <= count; ++k) {
        const std::string digits = std::to_string(k);
        ids.push_back(prefix + std::string(width - digits.size(), '0') + digits);
    }
    return ids;
}

}  // namespace internal
}  // namespace vek
