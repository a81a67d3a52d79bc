// Reading rating files: writes a synthetic file of N ratings (default
// 1,000,000) in each layout to a temporary folder, reads each with
// readRatingFile and prints the best of a few reads per layout.
//
//   vek_read_ratings_bench [RATINGS] [REPEATS]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "workflow/rating_files/read_ratings.h"

namespace {

// One rating, independent of any file layout. It is held in half stars so that the csv layout can
// show halves while the others round up to whole stars.
struct Pair {
    int32_t user;
    int32_t item;
    int32_t halfStars;  // 1..10
    int64_t timestamp;
};

// Distinct (user, item) pairs over a MovieLens-like shape: many users, fewer
// items, popular items rated more often.
std::vector<Pair> makePairs(int64_t count, int32_t users, int32_t items, uint64_t seed) {
    // All random values come from this one engine in a fixed order, so the same arguments give the
    // same pairs on a given standard library.
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int32_t> user(1, users);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int32_t> stars(1, 10);
    std::uniform_int_distribution<int64_t> time(900000000, 1600000000);
    std::unordered_set<uint64_t> seen;
    seen.reserve(static_cast<size_t>(count) * 2);
    std::vector<Pair> pairs;
    pairs.reserve(static_cast<size_t>(count));
    // Draws until enough distinct pairs are found and drops repeats. The count must not exceed the
    // number of pairs that can be drawn, and the loop slows down as it gets near that number.
    while (static_cast<int64_t>(pairs.size()) < count) {
        const int32_t u = user(random);
        // Squaring skews the draw towards low item numbers.
        const double x = unit(random);
        // With 10000 items, a draw of x = 0.5 gives 0.25 * 9999 = 2499.75 and so item 2500: half
        // of the draws fall on the lowest quarter of the items.
        const int32_t i = 1 + static_cast<int32_t>(x * x * (items - 1));
        // The user fills the upper 32 bits and the item the lower 32, so two different pairs
        // cannot share a key.
        const uint64_t key = (static_cast<uint64_t>(u) << 32) | static_cast<uint32_t>(i);
        if (!seen.insert(key).second) continue;
        pairs.push_back(Pair{u, i, stars(random), time(random)});
    }
    return pairs;
}

// A review-style id: a letter and 13 upper-case letters and digits drawn
// from the number, the same number giving the same id.
std::string reviewId(char first, int32_t number) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string id(1, first);
    uint64_t x = static_cast<uint64_t>(number) * 0x9E3779B97F4A7C15ull + 12345;
    for (int k = 0; k < 13; ++k) {
        // The shift folds high bits into the low ones and the multiplication carries them up
        // again, so each character depends on the whole state. The character is then taken from
        // the upper bits of the product.
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        id += kAlphabet[(x >> 40) % 36];
    }
    return id;
}

// The name selects the row format in render, and the file is the name it is written under in the
// temporary folder.
struct Layout {
    const char* name;
    const char* file;
};

std::string render(const Layout& layout, const std::vector<Pair>& pairs) {
    std::string text;
    // An estimate that saves most of the regrowing. Review rows are longer, 45 bytes with a
    // ten-digit timestamp (14 + 1 + 14 + 1 + 3 + 1 + 10 + 1), so there the string still grows.
    text.reserve(pairs.size() * 40);
    const std::string name = layout.name;
    char line[128];
    if (name == "csv") text += "userId,movieId,rating,timestamp\n";
    for (const Pair& p : pairs) {
        if (name == "tab") {
            // Whole stars are half stars rounded up: 7 becomes (7 + 1) / 2 = 4, while the csv
            // layout writes the same rating as 3.5. The range 1..10 maps to 1..5.
            std::snprintf(line, sizeof line, "%d\t%d\t%d\t%lld\n", p.user, p.item,
                          (p.halfStars + 1) / 2, static_cast<long long>(p.timestamp));
        } else if (name == "dat") {
            std::snprintf(line, sizeof line, "%d::%d::%d::%lld\n", p.user, p.item,
                          (p.halfStars + 1) / 2, static_cast<long long>(p.timestamp));
        } else if (name == "csv") {
            std::snprintf(line, sizeof line, "%d,%d,%.1f,%lld\n", p.user, p.item,
                          p.halfStars / 2.0, static_cast<long long>(p.timestamp));
        } else {  // review ids
            // The temporary ids live until the end of this statement, so their c_str() pointers
            // stay valid while snprintf reads them.
            std::snprintf(line, sizeof line, "%s,%s,%d.0,%lld\n", reviewId('A', p.user).c_str(),
                          reviewId('B', p.item).c_str(), (p.halfStars + 1) / 2,
                          static_cast<long long>(p.timestamp));
        }
        text += line;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0, which the check below rejects; a repeat count below 1
    // is raised to 1.
    const int64_t count = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (count < 1) {
        std::fprintf(stderr, "usage: %s [RATINGS >= 1] [REPEATS]\n", argv[0]);
        return 2;
    }
    const int32_t users = 70000, items = 10000;
    const uint64_t seed = 20240611;

    namespace fs = std::filesystem;
    // The process id in the name keeps two runs at the same time out of each other's files.
    const fs::path folder =
        fs::temp_directory_path() / ("vek_read_ratings_bench_" + std::to_string(getpid()));
    fs::create_directories(folder);

    // Drawn once and rendered in every layout, so the layouts differ in their text and not in
    // their ratings.
    const std::vector<Pair> pairs = makePairs(count, users, items, seed);
    const Layout layouts[] = {
        {"tab", "ratings.data"}, {"dat", "ratings.dat"}, {"csv", "ratings.csv"},
        {"review", "reviews.csv"}};

    std::printf("readRatingFile on %lld ratings (seed %llu, up to %d users x %d items), best of %d\n",
                static_cast<long long>(count), static_cast<unsigned long long>(seed), users, items,
                repeats);
    std::printf("%-8s %10s %10s %14s %10s %10s\n", "layout", "MB", "seconds", "ratings/s", "users",
                "items");
    int status = 0;
    for (const Layout& layout : layouts) {
        const fs::path path = folder / layout.file;
        const std::string text = render(layout, pairs);
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        // Larger than any real time, so the first read replaces it. The minimum is reported
        // because disturbances only ever add time.
        double best = 1e300;
        vek::RatingData data;
        try {
            for (int r = 0; r < repeats; ++r) {
                const auto start = std::chrono::steady_clock::now();
                data = vek::readRatingFile(path.string());
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                best = std::min(best, took.count());
            }
        } catch (const std::exception& error) {
            // A layout that cannot be read makes the exit status 1, but the others still run and
            // the folder is still removed.
            std::fprintf(stderr, "%s\n", error.what());
            status = 1;
            continue;
        }
        std::printf("%-8s %10.1f %10.3f %14.0f %10d %10d\n", layout.name, text.size() / 1e6, best,
                    static_cast<double>(data.ratings.size()) / best, data.users(), data.items());
    }
    // The overload with an error code does not throw, so a failed clean-up changes neither the
    // results nor the exit status.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
