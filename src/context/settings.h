#pragma once
// Settings come from the environment and two command-line flags only. They
// are written during start-up and only read afterwards.

#include <mutex>
#include <string>
#include <string_view>

namespace context {

// Fixed when the program is built.
extern const char* const Version;    // "0.7"
extern const char* const BuildDate;  // "24.04.2026_18:31"

// Limits on the mails of the login (APP_LOGIN_MAIL_GAP and its siblings); a
// value of 0 switches that limit off.
struct LoginMailLimits {
    int gapSeconds = 60;                // between two login mails to one member
    int perMemberHour = 6;              // login mails per member and hour
    int newMembersPerAddressHour = 30;  // members the login creates per client address and hour
    int perHour = 300;                  // login mails of the whole server per hour
};

struct Settings {
    std::string AppGruppenname = "Morvarunde";
    std::string AppDummymail;
    std::string AppMariaDBPort = "3306";
    std::string loglevel = "info";
    LoginMailLimits loginMailLimits;
};

// The value of an environment variable, empty when unset. Variables that are
// read where they are used (SMTP_*, DB_MARIADB_DATABASE, APP_TESTCODE) go
// through this.
std::string env(const char* name);

// The portal address: the login page that mails point to. Either fixed by
// the operator (APP_URL) or learned once from the Host header of the first
// overview, login or verification request.
class PortalAddress {
public:
    // Sets "http://" + host + "/login" when still empty, not fixed and the
    // host looks like a host name or address with an optional port; returns
    // whether it did. Any client can send any Host header, so anything else
    // (paths, user info, blanks) is never learned.
    bool learn(std::string_view host);
    // Sets the address for good; learn() changes nothing afterwards. Called
    // at start-up when APP_URL is set.
    void fix(std::string url);
    std::string get() const;

private:
    mutable std::mutex mutex_;
    std::string url_;
    bool fixed_ = false;
};

// True for "name", "name:port", "1.2.3.4:80", "[::1]:8080": letters, digits,
// '-' and '.' (or an IPv6 address in brackets), then an optional ":" with 1
// to 5 digits.
bool looksLikeHost(std::string_view host);

}  // namespace context
