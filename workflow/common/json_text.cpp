/*
 * Writes JSON values as text in vek's layout, and edits such text while keeping its layout.
 * jsonText breaks lines only at the top object's members and the elements of listed arrays;
 * everything deeper goes through the recursive appendInline. editJsonObject parses, reads the
 * layout off the old text, applies the edit and hands the result to jsonText.
 */
#include "json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace vek {
namespace {

// The replace handler matters: nlohmann's default one throws on bytes that are not UTF-8.
void appendString(std::string* out, const std::string& text) {
    *out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void appendInline(std::string* out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            *out += '{';
            for (auto member = value.begin(); member != value.end(); ++member) {
                if (member != value.begin()) *out += ", ";
                appendString(out, member.key());
                *out += ": ";
                appendInline(out, member.value());
            }
            *out += '}';
            break;
        }
        case Json::value_t::array: {
            *out += '[';
            for (size_t i = 0; i < value.size(); ++i) {
                if (i > 0) *out += ", ";
                appendInline(out, value[i]);
            }
            *out += ']';
            break;
        }
        case Json::value_t::number_float:
            // nlohmann would write 3.0 as "3.0" and 1e16 in full.
            *out += jsonNumber(value.get<double>());
            break;
        case Json::value_t::string:
            appendString(out, value.get_ref<const std::string&>());
            break;
        default:  // null, booleans, integers
            *out += value.dump();
            break;
    }
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string jsonNumber(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char buffer[64];
    // Without a format or precision, to_chars gives the shortest form that reads back exactly, at
    // most 24 characters for a double. 3.0 becomes 3 and 1e16 becomes 1e+16, so a whole double may
    // be parsed back as an integer.
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string jsonText(const Json& value, const JsonLayout& layout) {
    std::string out;
    // An empty object stays {} on one line even with linePerKey.
    if (!layout.linePerKey || !value.is_object() || value.empty()) {
        appendInline(&out, value);
        return out;
    }
    out += "{";
    for (auto member = value.begin(); member != value.end(); ++member) {
        out += member == value.begin() ? "\n  " : ",\n  ";
        appendString(&out, member.key());
        out += ": ";
        const Json& v = member.value();
        if (v.is_array() && !v.empty() && listed(layout.linePerElement, member.key())) {
            out += "[";
            for (size_t i = 0; i < v.size(); ++i) {
                out += i == 0 ? "\n    " : ",\n    ";
                appendInline(&out, v[i]);
            }
            out += "\n  ]";
        } else {
            appendInline(&out, v);
        }
    }
    out += "\n}";
    return out;
}

Json parseJson(const std::string& text, const std::string& what) {
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& error) {
        throw std::invalid_argument(what + ": " + error.what());
    }
}

std::string editJsonObject(const std::string& text, const std::string& what,
                           const std::function<void(Json& object)>& edit) {
    Json object;
    // A parse error leaves object null, so the check below refuses broken text and valid JSON of
    // another type with the same message.
    try {
        object = Json::parse(text);
    } catch (const Json::parse_error&) {
    }
    if (!object.is_object()) {
        throw std::invalid_argument(what + ": the text is not a JSON object");
    }
    // jsonText's layout read back off the text: a line break anywhere means
    // a member a line, and an array opened at the end of its line holds an
    // element a line (a string cannot hold a raw line break).
    JsonLayout layout;
    // The layout must be read before edit runs, since it describes the old text. An array that
    // edit adds, or fills where the text held [], is therefore written on one line.
    layout.linePerKey = text.find('\n') != std::string::npos;
    if (layout.linePerKey) {
        for (auto member = object.begin(); member != object.end(); ++member) {
            std::string opening = "\n  ";
            appendString(&opening, member.key());
            opening += ": [\n";
            if (member.value().is_array() && text.find(opening) != std::string::npos) {
                layout.linePerElement.push_back(member.key());
            }
        }
    }
    edit(object);
    return jsonText(object, layout);
}

}  // namespace vek
