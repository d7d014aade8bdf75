#pragma once
// Sessions: a random id stored with the member's id and an expiry, sent as
// the cookie "session_token_<client address>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "context/app.h"
#include "http/message.h"

namespace auth {

// 64 lower-case hex characters from 32 random bytes; an error (and an empty
// id) when the random source fails.
velund::Result<std::string> generateSessionID();

// The first entry of X-Forwarded-For when present and not empty, else the
// peer address with port.
std::string getIP(const http::Request& r);

// "session_token_" + client address with ":" -> "_" and "." -> "x".
std::string sessionCookieName(const http::Request& r);

// Creates a session for the user and sets its cookie. Returns false when it
// has already answered (500 "Serverfehler").
bool LoginHandler(context::App& app, const http::Request& r, http::Response& w, int64_t userId);

struct SessionCheck {
    int64_t userId = 0;
    std::string cookieName;  // the cookie that carried the valid session
};
// The session check: the user id of the request's session, or an error.
velund::Result<SessionCheck> checkUser(context::App& app, const http::Request& r);

// The reply to a request without a valid session: INFO "Redirect /login"
// (UserSitzung 0) and the redirect to "/login".
void redirectToLogin(http::Response& w);

// Whether the session check writes its DEBUG "Sitzung" entry. The member
// pages do; some administration routes log the check in their own entry or
// not at all.
enum class SessionEntry { Write, Omit };

// The session check: DEBUG "Sitzung" with the user id found (0 when none),
// unless omitted, and without a session redirectToLogin already written.
// The user id, or nothing.
std::optional<int64_t> signedInOrRedirect(context::App& app, const http::Request& r, http::Response& w,
                                          SessionEntry entry = SessionEntry::Write);

// True only when the user's row exists, is_admin is true and the member has
// an own address (see hasOwnAddress).
bool checkAdmin(context::App& app, int64_t userId);

// False for the addresses of members without an own one: "Default" and the
// dummy address. Such members sign in with a code anybody can work out, so
// they never get administrator rights. (A member with an empty address
// cannot sign in at all.)
bool hasOwnAddress(const context::App& app, std::string_view email);

void handleLogout(context::App& app, const http::Request& r, http::Response& w);

}  // namespace auth
