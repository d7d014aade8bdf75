/*
 * Formats CSV values and rows: field puts an apostrophe before values that start like a formula
 * and adds quotes only when needed, and row joins the fields with ';' and ends the row with CR LF.
 */
#include "admin/csv.h"

namespace admin::csv {

std::string field(std::string_view value) {
    std::string text;
    if (!value.empty()) {
        const char first = value.front();
        if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r')
            text += '\'';
    }
    text.append(value);
    // For example, a"b;c becomes "a""b;c", while plain text comes back unquoted.
    if (text.find_first_of(";\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string row(std::initializer_list<std::string_view> values) {
    std::string out;
    bool first = true;
    for (std::string_view v : values) {
        if (!first) out += ';';
        out += field(v);
        first = false;
    }
    out += "\r\n";
    return out;
}

}  // namespace admin::csv
