// Sessions: the cookie, the session check, the administrator check and the
// sign-out, against the real database.

#include <ctime>
#include <regex>

#include "auth_fixture.h"

namespace authtest {
namespace {

using SessionTest = AuthTest;

// The pairs are joined as "name=value" with "; " between them, as in a Cookie header. An empty
// list gives an empty header value.
std::string cookieHeader(const std::vector<std::pair<std::string, std::string>>& cookies) {
    std::string out;
    for (const auto& [name, value] : cookies) out += (out.empty() ? "" : "; ") + name + "=" + value;
    return out;
}

TEST(ClientAddress, CookieNameFollowsForwardedForOrPeer) {
    struct Case {
        const char* label;
        std::optional<std::string> forwarded;
        std::string peer, ip, cookie;
    } cases[] = {
        {"peer with port", std::nullopt, "192.168.1.20:880", "192.168.1.20:880", "session_token_192x168x1x20_880"},
        {"first forwarded entry", "203.0.113.7, 10.0.0.2", "10.0.0.2:41000", "203.0.113.7",
         "session_token_203x0x113x7"},
        {"empty header counts as absent", "", "10.0.0.2:41000", "10.0.0.2:41000", "session_token_10x0x0x2_41000"},
        {"blank before the comma is kept", "203.0.113.7 , 10.0.0.2", "10.0.0.2:1", "203.0.113.7 ",
         "session_token_203x0x113x7 "},
        {"IPv6 forwarded", "2001:db8::1", "10.0.0.2:1", "2001:db8::1", "session_token_2001_db8__1"},
    };
    for (const auto& c : cases) {
        Headers headers;
        // Without the header, the peer address, port included, is the client address. Otherwise
        // only the first comma-separated entry is used, taken as it stands.
        if (c.forwarded) headers.push_back({"X-Forwarded-For", *c.forwarded});
        auto r = request("GET", "/", {}, headers, c.peer);
        EXPECT_EQ(auth::getIP(r), c.ip) << c.label;
        EXPECT_EQ(auth::sessionCookieName(r), c.cookie) << c.label;
    }
}

// Fifty calls must each give 64 lowercase hex characters. The set proves that no two are equal.
TEST(SessionID, SixtyFourLowerHexFromTheRandomSource) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto id = auth::generateSessionID();
        ASSERT_TRUE(id.ok()) << id.error().text;
        EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{64}"))) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST_F(SessionTest, LoginHandlerStoresTheSessionAndSetsTheCookie) {
    freshMinute();
    int64_t anna = addUser("Anna", address("anna"));
    // The times before and after the call bracket it, so the Expires header may match one hour
    // after either second.
    std::time_t before = std::time(nullptr);
    http::Response w;
    ASSERT_TRUE(auth::LoginHandler(app, request("POST", "/verify"), w, anna));
    std::time_t after = std::time(nullptr);

    // LoginHandler only sets the cookie and stores the row. Answering the request is left to its
    // caller.
    EXPECT_FALSE(w.statusWritten()) << "the caller answers";
    std::smatch m;
    std::string cookie = w.header("Set-Cookie");
    ASSERT_TRUE(
        std::regex_match(cookie, m,
                         std::regex(std::string(kPeerCookie) +
                                    "=([0-9a-f]{64}); Path=/; Expires=([^;]+); HttpOnly; Secure; SameSite=Lax")))
        << cookie;
    std::string id = m[1], expires = m[2];
    EXPECT_TRUE(expires == http::httpDate(before + 3600) || expires == http::httpDate(after + 3600)) << expires;

    EXPECT_EQ(column("SELECT user_id FROM sessions WHERE session_id = ?", {id}),
              std::vector<std::string>{std::to_string(anna)});
    // The stored expiry is compared only to the minute, with local time one hour ahead, so seconds
    // of drift do not matter.
    auto stored = column("SELECT DATE_FORMAT(expires_at, '%Y-%m-%d %H:%i') FROM sessions");
    EXPECT_EQ(stored, std::vector<std::string>{velund::minuteText(velund::localNow(3600))});

    std::string entries = log();
    EXPECT_NE(entries.find("msg=LoginHandel expires=\"" + stored.at(0) + "\""), std::string::npos) << entries;
    EXPECT_NE(entries.find("msg=LoginHandler \"new SessionName\"=" + std::string(kPeerCookie)), std::string::npos)
        << entries;
    // The id appears in the cookie and the database only, never in any log entry.
    EXPECT_EQ(entries.find(id), std::string::npos) << "the session id must never reach the log";
}

TEST_F(SessionTest, NoCookieUnderANameSpoiltByForwardedFor) {
    int64_t anna = addUser("Anna", address("anna"));
    http::Response w;
    // With this forwarded value, the handler still returns true and stores a session row, but it
    // sets no cookie.
    EXPECT_TRUE(
        auth::LoginHandler(app, request("POST", "/verify", {}, {{"X-Forwarded-For", "203.0.113.7 , x"}}), w, anna));
    EXPECT_EQ(w.header("Set-Cookie"), "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
}

TEST_F(SessionTest, LoginHandlerAnswers500WhenTheRowCannotBeStored) {
    // An id beyond the column's range makes the database refuse the row.
    http::Response w;
    // A user id of 2^40 exceeds the column, so the insert fails. The handler then answers 500
    // itself and returns false.
    EXPECT_FALSE(auth::LoginHandler(app, request("POST", "/verify"), w, int64_t{1} << 40));
    EXPECT_EQ(w.status(), 500u);
    EXPECT_EQ(w.body(), "Serverfehler\n");
    EXPECT_EQ(w.header("Set-Cookie"), "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_NE(log().find("level=ERROR source=session.cpp"), std::string::npos);
    EXPECT_NE(log().find("msg=DB-Fehler !BADKEY="), std::string::npos) << log();
}

// A session passes only while its stored expiry minute is after the current minute. An expiry in
// the current minute is already refused.
TEST_F(SessionTest, SessionIsAcceptedWhileItsExpiryMinuteLiesAhead) {
    freshMinute();
    struct Case {
        const char* label;
        long offsetSeconds;
        bool accepted;
    } cases[] = {
        {"expires in an hour", 3600, true},
        {"expires next minute", 60, true},
        {"expires this minute", 0, false},
        {"expired a minute ago", -60, false},
    };
    int64_t anna = addUser("Anna", address("anna"));
    for (const auto& c : cases) {
        // Each case gets its own session id, so a row from an earlier case cannot decide the
        // result.
        std::string id = newSessionID();
        addSession(id, anna, velund::minuteText(velund::localNow(c.offsetSeconds)));
        auto r = request("GET", "/", {}, {{"Cookie", cookieHeader({{kPeerCookie, id}})}});
        auto check = auth::checkUser(app, r);
        EXPECT_EQ(check.ok(), c.accepted) << c.label;
        if (check.ok()) {
            EXPECT_EQ(check->userId, anna) << c.label;
            EXPECT_EQ(check->cookieName, kPeerCookie) << c.label;
        } else {
            // A session refused for its expiry reports the same error as an unknown id.
            EXPECT_EQ(check.error().text, storage::kNoRows) << c.label;
        }
    }
}

// A missing session cookie and an unknown id fail with different error texts and different log
// entries.
TEST_F(SessionTest, MadeUpOrMissingCookieIsRefusedAndLogged) {
    struct Case {
        const char* label;
        std::string cookies;
        std::string error;
        std::vector<std::string> logged;
    } cases[] = {
        {"no cookie at all",
         "",
         "http: named cookie not present",
         {"level=ERROR", "msg=\"Cookie nicht gefunden\" name=" + std::string(kPeerCookie)}},
        {"other cookies only",
         "theme=dark; session=abc",
         "http: named cookie not present",
         {"msg=\"Cookie nicht gefunden\" name=" + std::string(kPeerCookie)}},
        {"made-up id",
         std::string(kPeerCookie) + "=" + std::string(64, 'a'),
         std::string(storage::kNoRows),
         {"msg=\"Session ist abgelaufen\" error=\"sql: no rows in result set\"",
          "msg=\"Session ist abgelaufen\" name=" + std::string(kPeerCookie)}},
        {"injection attempt",
         "session_token_x=%27%20OR%201%3D1",
         std::string(storage::kNoRows),
         {"msg=\"Session ist abgelaufen\" error=\"sql: no rows in result set\"",
          "msg=\"Session ist abgelaufen\" name=session_token_x"}},
    };
    // markLog limits log() to the entries of this case.
    for (const auto& c : cases) {
        markLog();
        Headers headers;
        if (!c.cookies.empty()) headers.push_back({"Cookie", c.cookies});
        auto check = auth::checkUser(app, request("GET", "/", {}, headers));
        ASSERT_FALSE(check.ok()) << c.label;
        EXPECT_EQ(check.error().text, c.error) << c.label;
        std::string entries = log();
        for (const auto& expected : c.logged)
            EXPECT_NE(entries.find(expected), std::string::npos) << c.label << "\n" << entries;
    }
}

// Any cookie whose name starts with "session_token_" is tried, whatever the current peer would
// name it. The check returns the name of the cookie that matched.
TEST_F(SessionTest, MembersSignedInFromDifferentBrowsersAllPass) {
    int64_t anna = addUser("Anna", address("anna"));
    int64_t bert = addUser("Bert", address("bert"));
    std::string expires = velund::minuteText(velund::localNow(3600));
    std::string annaID = newSessionID(), bertID = newSessionID(), staleID = newSessionID();
    addSession(annaID, anna, expires);
    addSession(bertID, bert, expires);
    addSession(staleID, bert, velund::minuteText(velund::localNow(-3600)));

    struct Case {
        const char* label;
        std::string peer;
        std::vector<std::pair<std::string, std::string>> cookies;
        int64_t user;
        std::string cookieName;
    } cases[] = {
        {"Anna", "10.0.0.1:1000", {{"session_token_10x0x0x1_1000", annaID}}, anna, "session_token_10x0x0x1_1000"},
        {"Bert after Anna",
         "10.0.0.2:2000",
         {{"session_token_10x0x0x2_2000", bertID}},
         bert,
         "session_token_10x0x0x2_2000"},
        {"Anna again, now from another port",
         "10.0.0.1:1001",
         {{"session_token_10x0x0x1_1000", annaID}},
         anna,
         "session_token_10x0x0x1_1000"},
        {"stale cookie first, valid one second",
         "10.0.0.2:2001",
         {{"session_token_old", staleID}, {"theme", "dark"}, {"session_token_10x0x0x2_2000", bertID}},
         bert,
         "session_token_10x0x0x2_2000"},
    };
    for (const auto& c : cases) {
        auto check = auth::checkUser(app, request("GET", "/", {}, {{"Cookie", cookieHeader(c.cookies)}}, c.peer));
        ASSERT_TRUE(check.ok()) << c.label << ": " << check.error().text;
        EXPECT_EQ(check->userId, c.user) << c.label;
        EXPECT_EQ(check->cookieName, c.cookieName) << c.label;
    }

    // Nothing of the check lives in the process: a server started afresh
    // (a new application on a new pool) accepts the same cookie.
    storage::Pool pool(db_->config());
    mail::MailQueue otherQueue(1);
    context::App restarted;
    restarted.db = &pool;
    restarted.mailQueue = &otherQueue;
    // "session_token_a" matches no peer-derived name, yet the new application accepts it, since
    // only the database row is consulted.
    auto check =
        auth::checkUser(restarted, request("GET", "/", {}, {{"Cookie", cookieHeader({{"session_token_a", annaID}})}}));
    ASSERT_TRUE(check.ok()) << check.error().text;
    EXPECT_EQ(check->userId, anna);
}

// Eight unknown session cookies come ahead of the valid one, so it is never tried. Removing one
// moves it into eighth place, and it passes.
TEST_F(SessionTest, OnlyTheFirstEightSessionCookiesAreTried) {
    int64_t anna = addUser("Anna", address("anna"));
    std::string valid = newSessionID();
    addSession(valid, anna, velund::minuteText(velund::localNow(3600)));
    std::vector<std::pair<std::string, std::string>> cookies;
    for (int i = 0; i < 8; ++i) cookies.push_back({"session_token_" + std::to_string(i), newSessionID()});
    cookies.push_back({"session_token_valid", valid});
    EXPECT_FALSE(auth::checkUser(app, request("GET", "/", {}, {{"Cookie", cookieHeader(cookies)}})).ok());
    cookies.erase(cookies.begin());
    EXPECT_TRUE(auth::checkUser(app, request("GET", "/", {}, {{"Cookie", cookieHeader(cookies)}})).ok());
}

// A member is administrator only if the flag is 1, the member exists and has an own address. A
// name without an own address can be taken by anyone.
TEST_F(SessionTest, AdministratorOnlyWithTrueFlag) {
    struct Case {
        const char* label;
        std::optional<int64_t> flag;
        bool stored;
        bool admin;
        std::string email = "";  // empty: an own address
    } cases[] = {
        {"flag 1", 1, true, true},
        {"flag 0", 0, true, false},
        {"flag NULL", std::nullopt, true, false},
        {"no such member", 1, false, false},
        // Anybody who knows the name signs in as such a member.
        {"flag 1 without own address", 1, true, false, "Default"},
        {"flag 1 with the dummy address itself", 1, true, false, dummy()},
    };
    int n = 0;
    for (const auto& c : cases) {
        // 999999 stands for a member id with no row.
        int64_t id = 999999;
        if (c.stored) {
            ++n;
            const std::string email = c.email.empty() ? address("m" + std::to_string(n)) : c.email;
            id = addUser("Mitglied " + std::to_string(n), email, c.flag);
        }
        EXPECT_EQ(auth::checkAdmin(app, id), c.admin) << c.label;
    }
}

TEST_F(SessionTest, LogoutEndsEverySessionOfTheMember) {
    int64_t anna = addUser("Anna", address("anna"));
    int64_t bert = addUser("Bert", address("bert"));
    std::string expires = velund::minuteText(velund::localNow(3600));
    std::string phone = newSessionID(), laptop = newSessionID(), bertID = newSessionID();
    addSession(phone, anna, expires);
    addSession(laptop, anna, expires);
    addSession(bertID, bert, expires);

    // The cookie names the session, and logout deletes every session of that session's member. The
    // second member's row stays.
    auto w = run(auth::handleLogout,
                 request("GET", "/logout", {}, {{"Cookie", "session_token_phone=" + phone}}, "10.0.0.9:9"));
    EXPECT_EQ(w.status(), 303u);
    EXPECT_EQ(w.header("Location"), "/login");
    // Only the cookie that was sent is cleared, under its own name, with Max-Age=0.
    EXPECT_EQ(w.header("Set-Cookie"), "session_token_phone=; Max-Age=0");
    EXPECT_EQ(column("SELECT session_id FROM sessions"), std::vector<std::string>{bertID});

    auto fromLaptop = auth::checkUser(app, request("GET", "/", {}, {{"Cookie", "session_token_laptop=" + laptop}}));
    EXPECT_FALSE(fromLaptop.ok()) << "the other device is signed out too";
    EXPECT_TRUE(auth::checkUser(app, request("GET", "/", {}, {{"Cookie", "session_token_b=" + bertID}})).ok());
    EXPECT_NE(log().find("msg=handleLogout UserSitzung=" + std::to_string(anna)), std::string::npos) << log();
}

TEST_F(SessionTest, LogoutWithoutSessionOnlyRedirects) {
    int64_t anna = addUser("Anna", address("anna"));
    addSession(newSessionID(), anna, velund::minuteText(velund::localNow(3600)));
    // With no cookie, or with an unknown id, logout deletes nothing and clears no cookie, and the
    // log shows member 0.
    for (std::string cookie : {std::string(), "session_token_x=" + newSessionID()}) {
        markLog();
        Headers headers;
        if (!cookie.empty()) headers.push_back({"Cookie", cookie});
        auto w = run(auth::handleLogout, request("POST", "/logout", {}, headers));
        EXPECT_EQ(w.status(), 303u) << cookie;
        EXPECT_EQ(w.header("Location"), "/login") << cookie;
        EXPECT_EQ(w.header("Set-Cookie"), "") << cookie;
        EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1) << cookie;
        EXPECT_NE(log().find("msg=\"Redirect /login\" UserSitzung=0"), std::string::npos) << log();
    }
}

}  // namespace
}  // namespace authtest
