#pragma once
// Pieces of the SMTP client that tests reach directly.

#include <string>
#include <string_view>

namespace mail::detail {

// The message as DATA carries it: every line end (LF, CR LF or a lone CR)
// becomes CR LF, so no bare CR or LF reaches the server; a line starting with
// "." gets a second "."; the end-of-data line ".\r\n" closes it.
std::string encodeData(std::string_view message);

// Standard base64 with padding (RFC 4648), as AUTH PLAIN needs it.
std::string base64(std::string_view bytes);

}  // namespace mail::detail
