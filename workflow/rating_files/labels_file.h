#ifndef VEK_RATING_FILES_LABELS_FILE_H
#define VEK_RATING_FILES_LABELS_FILE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rating_data.h"

namespace vek {

// The known truth about an attack. A labels file holds either true
// attackers, one user id per line, or true malicious ratings, "user item"
// per line (separated by tabs, spaces or one comma); the number of fields on
// the data lines tells which, and a file that mixes both is refused. Blank
// lines and lines starting with '#' are skipped.
struct Labels {
    enum class Kind { Users, Ratings };
    Kind kind = Kind::Users;
    // Rows of the true attackers, ascending, without repeats (for Ratings:
    // the users that carry at least one malicious rating).
    std::vector<int32_t> attackers;
    // Indices into RatingData::ratings of the true malicious ratings,
    // ascending. For Users: every observed rating of every attacker.
    std::vector<int64_t> maliciousRatings;
};

// Reads a labels file against the ratings it describes. Throws
// InputFileError for a missing or empty file, a malformed line, an id that
// is not in the ratings, a (user, item) pair that is not an observed rating,
// and a mix of the two kinds. Repeated lines are accepted once.
Labels readLabelsFile(const std::string& path, const RatingData& data);
Labels parseLabels(std::string_view text, const std::string& name, const RatingData& data);

// The m x n column-major malicious_location matrix for the module: 1 at
// every true malicious rating, 0 elsewhere.
std::vector<double> locationMatrix(const Labels& labels, const RatingData& data);

// Writes labels in the format readLabelsFile reads (Users: one id per line;
// Ratings: "user<TAB>item" per line), in the file's own ids.
std::string formatLabels(const Labels& labels, const RatingData& data);

}  // namespace vek

#endif
