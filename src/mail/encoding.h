#pragma once
// The header and body encodings that keep a message plain 7-bit ASCII with
// short lines, so no relay needs SMTPUTF8, rewraps a line or rejects it.

#include <ctime>
#include <string>
#include <string_view>

#include "base/error.h"

namespace mail::encoding {

// Longest header line (RFC 5322 recommends 78 characters without CR LF).
inline constexpr size_t kMaxHeaderLine = 78;
// Longest encoded body line, the soft-break "=" included (RFC 2045).
inline constexpr size_t kMaxBodyLine = 76;

// Quoted-printable (RFC 2045 6.7). A line feed in the text is a hard line
// break and stays a line feed; every other control character, "=" and every
// byte above 126 is written as =XX. Blanks before a line end are encoded so
// no relay can strip them. Soft breaks ("=" + line feed) keep each line at
// most kMaxBodyLine characters and never fall inside an =XX triplet or
// between the bytes of one UTF-8 character.
std::string quotedPrintable(std::string_view text);

// The whole "Subject: " header, folded with line feed + blank where needed.
// Printable ASCII that fits on one line goes out as it is; anything else
// (non-ASCII, control characters, a literal "=?", or a text too long for one
// line) becomes RFC 2047 encoded-words in UTF-8 with the B encoding, each
// holding whole characters, each on its own header line.
std::string subjectHeader(std::string_view subject);

// RFC 5322 date-time in local time with its offset:
// "Thu, 17 Dec 2026 10:35:00 +0100". Names are English whatever the locale.
std::string dateHeaderValue(std::time_t when);

// "<32 hex digits from the OpenSSL generator@domain>", the domain taken from
// the sender address (after its last "@"; "localhost" when it has none). An
// error when the generator cannot deliver.
velund::Result<std::string> newMessageId(std::string_view sender);

}  // namespace mail::encoding
