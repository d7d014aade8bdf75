#pragma once
// Small text helpers that every layer shares: HTML escaping for pages and
// mails, case-blind comparison of protocol words, and the shape of a port.

#include <optional>
#include <string>
#include <string_view>

namespace velund {

// Escapes &, <, >, " and ' for text inserted into HTML (pages and mails).
std::string htmlEscape(std::string_view text);

// Equal when only the case of ASCII letters differs; other bytes must match.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// One to five decimal digits and nothing else. The number itself is not
// checked: a learned host name takes "host:99999" as it always has.
bool hasPortDigits(std::string_view text);

// A port to listen on: hasPortDigits and at most 65535.
std::optional<unsigned short> parsePort(std::string_view text);

}  // namespace velund
