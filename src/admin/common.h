#pragma once
// Pieces that every administration handler shares: the reply of the
// administrator check, and filling the "%s" slots of the fixed
// mail texts.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "context/app.h"
#include "http/message.h"

namespace admin::detail {

// Whether the request method is exactly "POST" (methods are compared as sent).
bool isPost(const http::Request& r);

// The administrator check; when it fails the 403 reply has been sent.
bool requireAdmin(context::App& app, http::Response& w, int64_t userId);

// Replaces each "%s" of the pattern, from the left, by the next value. Values
// are inserted as they are: callers escape what goes into HTML.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace admin::detail
