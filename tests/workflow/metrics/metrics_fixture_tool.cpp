// Computes the scores and metrics of one fixture with the C++ libraries, so
// that the Octave functions can be checked against them on the same data.
//
//   vek_metrics_fixture_tool INPUT CONSOLE OUTPUT JSON
//
// INPUT holds whitespace-separated numbers: m n k, then ratings, S and L
// (m*n each, column-major), then isAttacker (m values, non-zero = attacker).
// CONSOLE is the module's console text the history is read from. OUTPUT
// gets one labelled line per result, every double as "%.17g" so that it
// reads back exactly; JSON gets metricsJson.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/metrics/detection_metrics.h"
#include "workflow/scores/user_scores.h"

namespace {

// Binary mode keeps the bytes as they are, line ends included. A file that cannot be opened
// throws, while an empty one gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tokens read with strtod, which (unlike operator>>) takes Inf and NaN.
class Numbers {
public:
    // Each call to next() uses up the following token, so the order of the calls must be the order
    // of the values in the file. Line breaks count as blanks and have no meaning of their own.
    explicit Numbers(const std::string& text) : stream_(text) {}
    double next() {
        std::string token;
        if (!(stream_ >> token)) {
            throw std::runtime_error("the input ends early");
        }
        char* end = nullptr;
        const double value = std::strtod(token.c_str(), &end);
        // The whole token has to be used up: 1.5x is refused and not read as 1.5.
        if (end == token.c_str() || *end != '\0') {
            throw std::runtime_error("not a number: " + token);
        }
        return value;
    }
    // Throws as soon as the text runs out, so a vector that is returned holds count values that
    // were really read.
    std::vector<double> next(std::size_t count) {
        std::vector<double> values(count);
        for (double& value : values) {
            value = next();
        }
        return values;
    }

private:
    std::istringstream stream_;
};

std::string number(double value) {
    char text[40];
    // 17 significant digits identify each double uniquely. The longest output, with sign, point
    // and a three-digit exponent, takes 24 characters and fits the buffer.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A template because the results are vectors of different number types. Whole numbers pass through
// double and print without a decimal point, so 3 stays 3. An empty vector gives the label alone.
template <class T>
std::string line(const char* label, const std::vector<T>& values) {
    std::string out = label;
    for (const T& value : values) {
        out += " " + number(static_cast<double>(value));
    }
    return out + "\n";
}

std::string triple(const char* label, const vek::PrecisionRecall& metrics) {
    return line(label, std::vector<double>{metrics.precision, metrics.recall, metrics.f1});
}

}  // namespace

// Returns 2 for a wrong number of arguments, 1 with a message when reading or computing throws,
// and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s INPUT CONSOLE OUTPUT JSON\n", argv[0]);
        return 2;
    }
    try {
        Numbers in(readFile(argv[1]));
        const int32_t m = static_cast<int32_t>(in.next());
        const int32_t n = static_cast<int32_t>(in.next());
        const int32_t k = static_cast<int32_t>(in.next());
        // Both factors are cast before multiplying, so the product is not computed in 32 bits.
        const std::size_t count = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
        const std::vector<double> ratings = in.next(count);
        const std::vector<double> S = in.next(count);
        const std::vector<double> L = in.next(count);
        std::vector<char> isAttacker;
        for (double value : in.next(static_cast<std::size_t>(m))) {
            // Stored as 0 or 1, whatever non-zero number the file holds; a NaN is unequal to 0 and
            // so marks an attacker.
            isAttacker.push_back(value != 0.0);
        }
        const std::string console = readFile(argv[2]);

        // Computed once and handed to both calls below, so that the flagged ratings and the
        // metrics rest on the same scores and ranking.
        const vek::UserScores scores = vek::scoreUsers(S.data(), ratings.data(), m, n);
        const std::vector<vek::FlaggedRating> flagged =
            vek::flaggedRatings(S.data(), ratings.data(), m, n, scores);
        const vek::DetectionMetrics metrics = vek::detectionMetrics(
            S.data(), L.data(), ratings.data(), m, n, scores, isAttacker, k, console);

        std::string out;
        out += line("score", scores.score);
        out += line("flagged", scores.flagged);
        out += line("ranking", scores.ranking);
        out += line("rank", scores.rank);
        // The count comes first, so a reader knows how many rating lines follow; with none flagged
        // the line ends in 0. The history further down is written the same way.
        out += "flagged_ratings " + std::to_string(flagged.size()) + "\n";
        for (const vek::FlaggedRating& f : flagged) {
            out += line("rating", std::vector<double>{static_cast<double>(f.user),
                                                      static_cast<double>(f.item), f.rating, f.s});
        }
        out += line("users", std::vector<double>{static_cast<double>(metrics.users)});
        out += line("attackers", std::vector<double>{static_cast<double>(metrics.attackers)});
        out += triple("module", metrics.module);
        out += "history " + std::to_string(metrics.history.size()) + "\n";
        for (const vek::PrecisionRecall& h : metrics.history) {
            out += triple("iteration", h);
        }
        // This k can differ from the one in INPUT: a 0 there is replaced by the number of
        // attackers.
        out += line("k", std::vector<double>{static_cast<double>(metrics.atK.k)});
        out += line("k_used", std::vector<double>{static_cast<double>(metrics.atK.kUsed)});
        out += line("precision_at_k", std::vector<double>{metrics.atK.precision});
        out += line("recall_at_k", std::vector<double>{metrics.atK.recall});
        out += line("auc", std::vector<double>{metrics.auc});
        out += triple("per_rating", metrics.perRating);

        // Both files are opened only after the inputs were read and the metrics computed, so an
        // error up to that point leaves existing files untouched. Binary mode keeps each line end
        // a single byte on all platforms.
        std::ofstream(argv[3], std::ios::binary) << out;
        std::ofstream(argv[4], std::ios::binary) << vek::metricsJson(metrics);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
