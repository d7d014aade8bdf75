#pragma once
// Tables to take along, as spreadsheet programs in German settings open
// them on a double click: UTF-8 with a byte order mark, ';' between the
// values, CR LF after each row, values quoted as RFC 4180 says.

#include <initializer_list>
#include <string>
#include <string_view>

namespace admin::csv {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One value: a value that a spreadsheet would take for a formula (starting
// with '=', '+', '-', '@', a tab or a carriage return) gets a leading "'";
// then a value holding ';', '"' or a line break is put in double
// quotes, with every '"' doubled.
std::string field(std::string_view value);

// The values joined by ';' and ended by CR LF.
std::string row(std::initializer_list<std::string_view> values);

}  // namespace admin::csv
