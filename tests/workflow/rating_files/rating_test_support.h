#ifndef VEK_TESTS_RATING_FILES_RATING_TEST_SUPPORT_H
#define VEK_TESTS_RATING_FILES_RATING_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "workflow/rating_files/rating_data.h"

namespace vek {
namespace testing_support {

inline std::string dataPath(const std::string& name) {
    return std::string(VEK_TEST_DATA_DIR) + "/" + name;
}

// Runs call, which must throw InputFileError about the given file and line,
// with a problem that contains the given text; the message must be the one
// ready to print.
inline void expectInputError(const std::function<void()>& call, const std::string& path,
                             int64_t line, const std::string& problemPart) {
    try {
        call();
        ADD_FAILURE() << "no InputFileError; expected one containing '" << problemPart << "'";
    } catch (const InputFileError& error) {
        EXPECT_EQ(error.path(), path);
        EXPECT_EQ(error.line(), line) << error.what();
        EXPECT_NE(error.problem().find(problemPart), std::string::npos)
            << "problem: " << error.problem() << "\nexpected to contain: " << problemPart;
        const std::string where =
            line > 0 ? path + ":" + std::to_string(line) + ": " : path + ": ";
        EXPECT_EQ(std::string(error.what()), where + error.problem());
    }
}

// The rating of user u for item i, by ids; 0 when there is none.
inline double ratingOf(const RatingData& data, const std::string& user, const std::string& item) {
    for (const Rating& r : data.ratings) {
        if (data.userIds[r.user] == user && data.itemIds[r.item] == item) return r.value;
    }
    return 0;
}

}  // namespace testing_support
}  // namespace vek

#endif
