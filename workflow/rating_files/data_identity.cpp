/*
 * Walks the ratings in stored order, looks each row and column up in the id lists and folds the id
 * texts and the value's bytes into one running hash.
 */
#include "data_identity.h"

#include <cstdint>
#include <cstring>

namespace vek {

std::string dataIdentity(const RatingData& data) {
    uint64_t hash = 0xCBF29CE484222325ull;
    const auto mix = [&hash](const void* bytes, size_t size) {
        const unsigned char* p = static_cast<const unsigned char*>(bytes);
        for (size_t i = 0; i < size; ++i) {
            hash ^= p[i];
            hash *= 0x100000001B3ull;
        }
    };
    for (const Rating& rating : data.ratings) {
        const std::string& user = data.userIds[static_cast<size_t>(rating.user)];
        const std::string& item = data.itemIds[static_cast<size_t>(rating.item)];
        mix(user.data(), user.size() + 1);  // with the NUL, so "1" "23" differs from "12" "3"
        mix(item.data(), item.size() + 1);
        // The raw bits are hashed rather than printed digits, so two values that differ only in
        // their last bit still feed different bytes.
        uint64_t bits;
        std::memcpy(&bits, &rating.value, sizeof bits);
        mix(&bits, sizeof bits);
    }
    char text[17];
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // Takes the highest four bits first (shift 60) and the lowest last (shift 0), so leading
        // zeros keep their place.
        text[i] = digits[(hash >> (60 - 4 * i)) & 0xF];
    }
    text[16] = '\0';
    return std::to_string(data.users()) + "x" + std::to_string(data.items()) + "-" + text;
}

}  // namespace vek
