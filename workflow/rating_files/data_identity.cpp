/*
 * Folds the ids and value of each rating into one running hash, in list order, so the same ratings
 * listed in another order generally give another identity.
 */
#include "data_identity.h"

#include <cstdint>
#include <cstring>

#include "workflow/common/mixing.h"

namespace vek {

std::string dataIdentity(const RatingData& data) {
    uint64_t hash = kFnv1a64Start;
    for (const Rating& rating : data.ratings) {
        const std::string& user = data.userIds[static_cast<size_t>(rating.user)];
        const std::string& item = data.itemIds[static_cast<size_t>(rating.item)];
        // With the NUL, so "1" "23" differs from "12" "3".
        hash = fnv1a64(user.c_str(), user.size() + 1, hash);
        hash = fnv1a64(item.c_str(), item.size() + 1, hash);
        // The value's raw bits are hashed, so doubles that differ only in their last bit still
        // feed different bytes.
        uint64_t bits;
        std::memcpy(&bits, &rating.value, sizeof bits);
        hash = fnv1a64(&bits, sizeof bits, hash);
    }
    char text[17];
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        text[i] = digits[(hash >> (60 - 4 * i)) & 0xF];
    }
    text[16] = '\0';
    return std::to_string(data.users()) + "x" + std::to_string(data.items()) + "-" + text;
}

}  // namespace vek
