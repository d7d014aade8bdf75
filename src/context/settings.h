#pragma once
// Settings come from the environment and two command-line flags only. The
// start-up reads them once, before the server starts, and hands them down;
// nothing reads the environment afterwards.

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

// SMTP_HOST, SMTP_PORT, SMTP_EMAIL and SMTP_PASSWORD: the mail server and
// the account of every mail. The address is also the sender.
struct SmtpSettings {
    std::string host;
    std::string port;
    std::string email;
    std::string password;
};

// Where the database is.
struct DatabaseSettings {
    std::string user;           // DB_MARIADB_USER
    std::string password;       // DB_MARIADB_PASSWORD
    std::string hostVariable;   // DB_MARIADB_HOST as set; the start-up log shows it even when unused
    std::string host;           // hostVariable inside a container, otherwise 127.0.0.1
    std::string name;           // DB_MARIADB_DATABASE
    std::string port = "3306";  // APP_MARIADB_PORT, or 3306
};

// The process's time zone as the C library sees it: TZ (empty when unset,
// then /etc/localtime applies) and the folder of the compiled zone files.
struct ZoneSettings {
    std::string tz;
    std::string zoneinfoDir = "/usr/share/zoneinfo";  // TZDIR when set
};

struct Settings {
    std::string AppGruppenname = "Morvarunde";
    std::string AppDummymail;
    std::string loglevel = "info";
    std::string appPort;   // APP_PORT
    std::string appUrl;    // APP_URL, empty when the portal address is learned
    std::string testCode;  // APP_TESTCODE, empty when unset
    SmtpSettings smtp;
    DatabaseSettings database;
    ZoneSettings zone;
    LoginMailLimits loginMailLimits;
};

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
