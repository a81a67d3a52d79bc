// Feeds rating matrices of any shape to the peer detectors, the residual
// score, the suspect items and the items score: empty rows and columns,
// identical users, one rating value everywhere, NaN and negative entries
// (missing), and an X of any values, NaN and infinities among them.
// Whatever the input, every score is a number (never NaN), each ranking
// orders every row exactly once, and twins are other rows, both ways.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "workflow/detectors/peer_detectors.h"
#include "workflow/scores/item_evidence.h"
#include "workflow/scores/suspect_items.h"
#include "workflow/scores/taste_residual.h"

namespace {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "user scores fuzz: %s\n", what);
        std::abort();
    }
}

void checkRanking(const vek::UserScores& scores, int32_t m) {
    check(scores.score.size() == static_cast<size_t>(m), "one score per user");
    std::vector<char> seen(static_cast<size_t>(m), 0);
    for (size_t place = 0; place < scores.ranking.size(); ++place) {
        const int32_t row = scores.ranking[place];
        check(row >= 0 && row < m && !seen[row], "a ranking of the rows");
        seen[row] = 1;
        check(scores.rank[row] == static_cast<int32_t>(place) + 1, "rank matches ranking");
    }
    check(scores.ranking.size() == static_cast<size_t>(m), "every row ranked");
    for (double s : scores.score) check(!std::isnan(s), "no NaN score");
}

double rating(ByteReader& in) {
    const uint8_t code = in.byte();
    if (code < 100) return 0.0;                      // mostly missing
    if (code < 220) return 1.0 + code % 5;           // whole stars
    if (code < 240) return 0.5 + (code % 10) * 0.5;  // half stars
    if (code < 248) return -1.0;                     // negative: missing
    return std::numeric_limits<double>::quiet_NaN(); // NaN: missing
}

double xValue(ByteReader& in) {
    const uint8_t code = in.byte();
    if (code < 240) return (static_cast<double>(code) - 120.0) / 40.0;
    if (code < 248) return std::numeric_limits<double>::quiet_NaN();
    return code % 2 ? HUGE_VAL : -HUGE_VAL;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    ByteReader in(bytes, size);
    const int32_t m = in.byte() % 40;
    const int32_t n = in.byte() % 40;
    const bool copies = in.byte() % 4 == 0;  // every user a copy of the first
    std::vector<double> ratings(static_cast<size_t>(m) * n);
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < m; ++i) {
            ratings[i + static_cast<size_t>(j) * m] =
                copies && i > 0 ? ratings[static_cast<size_t>(j) * m] : rating(in);
        }
    }
    for (vek::PeerDetector detector :
         {vek::PeerDetector::Rdma, vek::PeerDetector::DegSim, vek::PeerDetector::PcaVarSelect,
          vek::PeerDetector::Popularity}) {
        const std::vector<double> suspicion =
            vek::peerDetectorScores(detector, ratings.data(), m, n);
        checkRanking(vek::rankBySuspicion(suspicion), m);
        if (copies) {
            for (int32_t i = 1; i < m; ++i)
                check(suspicion[i] == suspicion[0], "copies score alike");
        }
    }
    std::vector<double> X(ratings.size()), S(ratings.size());
    for (size_t k = 0; k < X.size(); ++k) {
        X[k] = xValue(in);
        S[k] = in.byte() % 3 == 0 ? 0.5 : 0.0;
    }
    const int32_t rank = in.byte() % 5;
    const vek::ResidualScores residual =
        vek::residualScores(X.data(), S.data(), ratings.data(), m, n, rank);
    checkRanking(residual.scores, m);
    check(residual.tasteRank >= 0 && residual.tasteRank <= std::min(m, n), "taste rank bounds");

    const vek::SuspectItems items = vek::rankSuspectItems(S.data(), ratings.data(), m, n);
    check(items.twins.size() == static_cast<size_t>(m), "twins for every row");
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t t : items.twins[i]) {
            check(t >= 0 && t < m && t != i, "a twin is another row");
            const std::vector<int32_t>& back = items.twins[t];
            check(std::find(back.begin(), back.end(), i) != back.end(), "twins both ways");
        }
    }
    for (double s : items.score) check(!std::isnan(s), "no NaN item score");
    checkRanking(vek::itemEvidenceScores(S.data(), ratings.data(), m, n, items), m);
    return 0;
}
