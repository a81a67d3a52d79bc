// JSON as vek's files hold it: values are nlohmann's (keys in the order
// they were set), written in one layout with one spelling of numbers, so
// that metrics.json, calibration.json and the run record read alike and a
// file written twice from the same values is the same bytes.

#ifndef VEK_COMMON_JSON_TEXT_H
#define VEK_COMMON_JSON_TEXT_H

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vek {

using Json = nlohmann::ordered_json;

// Where a document breaks its lines. Everything else stands on one line,
// members and elements separated by ", ", a key followed by ": ".
struct JsonLayout {
    // The top object's members one a line, indented by two.
    bool linePerKey = false;
    // Top-level members (with linePerKey) whose arrays hold one element a
    // line, indented by four.
    std::vector<std::string> linePerElement;
};

// The shortest decimal that reads back as value; null for NaN and
// infinities, which JSON cannot hold.
std::string jsonNumber(double value);

// value in layout. Doubles as jsonNumber; strings escaped as nlohmann
// escapes them, bytes that are not UTF-8 replaced by U+FFFD, which keeps
// the text JSON.
std::string jsonText(const Json& value, const JsonLayout& layout = JsonLayout());

// Parses text as JSON; throws std::invalid_argument "what: ..." naming the
// fault.
Json parseJson(const std::string& text, const std::string& what);

// text, a JSON object as jsonText writes it, with edit applied to its value
// and written again in text's own layout. Throws std::invalid_argument
// "what: the text is not a JSON object" for any other text.
std::string editJsonObject(const std::string& text, const std::string& what,
                           const std::function<void(Json& object)>& edit);

}  // namespace vek

#endif
