#pragma once
// Shared pieces of the page tests: files and folders for templates, requests
// as the server hands them to a handler, and a database with members,
// events, registrations and session rows seeded directly.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/civil_time.h"
#include "context/app.h"
#include "http/message.h"
#include "mail/mail.h"
#include "support/forms.h"
#include "support/handler_env.h"

namespace pagestest {

namespace fs = std::filesystem;

using testsupport::Fields;
using testsupport::formEncode;

inline std::string sourceDir() { return VELUND_SOURCE_DIR; }

using testsupport::readFile;

inline void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A private directory for template files, removed at the end of the test.
class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("velund-pages-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

// Runs the test inside another working directory: handlers open their
// templates relative to it.
class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

inline const char* kPeer = "127.0.0.1:5000";
inline const char* kCookieName = "session_token_127x0x0x1_5000";

struct RequestShape {
    std::string method = "GET";
    std::string target = "/";
    Fields body;            // sent URL-encoded
    std::string sessionId;  // sent as the session cookie when not empty
};

inline RequestShape get(std::string target, std::string session = {}) {
    RequestShape s;
    s.target = std::move(target);
    s.sessionId = std::move(session);
    return s;
}

inline RequestShape send(std::string method, std::string target, Fields body, std::string session = {}) {
    RequestShape s;
    s.method = std::move(method);
    s.target = std::move(target);
    s.body = std::move(body);
    s.sessionId = std::move(session);
    return s;
}

inline http::Request makeRequest(const RequestShape& shape) {
    http::BeastRequest req;
    req.method_string(shape.method);
    req.version(11);
    req.target(shape.target);
    req.set(http::beast_http::field::host, "treffen.example.test");
    if (!shape.body.empty()) {
        req.set(http::beast_http::field::content_type, "application/x-www-form-urlencoded");
        req.body() = formEncode(shape.body);
    }
    if (!shape.sessionId.empty())
        req.set(http::beast_http::field::cookie, std::string(kCookieName) + "=" + shape.sessionId);
    req.prepare_payload();
    return http::Request(std::move(req), kPeer);
}

// Handlers against a database of their own, with rows written directly.
class PagesDbTest : public testsupport::HandlerTest {
protected:
    PagesDbTest() : HandlerTest(1) {}

    void SetUp() override {
        HandlerTest::SetUp();
        // The pages name the sender as the contact address; they send no mail.
        testsupport::setMailSettings(app, "absender@example.test");
        // The zone the process runs in, as start-up reads it.
        if (const char* tz = std::getenv("TZ")) app.settings.zone.tz = tz;
        app.settings.AppGruppenname = "Klasse 10b";
        app.settings.AppDummymail = "ohne-adresse@example.test";
    }

    void exec(const std::string& sql, const std::vector<storage::Arg>& args = {}) {
        auto r = db().exec(sql, args);
        ASSERT_TRUE(r.ok()) << sql << ": " << r.error().text;
    }

    // is_admin: 0, 1, or -1 for NULL.
    int64_t addUser(const std::string& name, const std::string& email, int isAdmin = 0) {
        std::vector<storage::Arg> args{name, email};
        if (isAdmin < 0)
            args.emplace_back(std::monostate{});
        else
            args.emplace_back(int64_t{isAdmin});
        auto r = db().exec("INSERT INTO users (name, email, is_admin) VALUES (?, ?, ?)", args);
        EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().text);
        return r.ok() ? static_cast<int64_t>(r->lastInsertId) : 0;
    }

    // termin as "YYYY-MM-DD HH:MM".
    int64_t addEvent(const std::string& title, const std::string& termin) {
        auto r = db().exec("INSERT INTO events (termin, title) VALUES (?, ?)", {termin, title});
        EXPECT_TRUE(r.ok()) << title << ": " << (r.ok() ? "" : r.error().text);
        return r.ok() ? static_cast<int64_t>(r->lastInsertId) : 0;
    }

    void registerUser(int64_t eventId, int64_t userId, const std::string& status) {
        exec("INSERT INTO registrations (event_id, user_id, status) VALUES (?, ?, ?)", {eventId, userId, status});
    }

    // A session row valid for the next hour; returns its id for the cookie.
    std::string signIn(int64_t userId, long validSeconds = 3600) {
        static int counter = 0;
        char id[65];
        std::snprintf(id, sizeof id, "%064x", ++counter + 0xabc000);
        exec("INSERT INTO sessions (session_id, user_id, expires_at) VALUES (?, ?, ?)",
             {std::string(id), userId, velund::minuteText(velund::localNow(validSeconds))});
        return id;
    }

    http::Response serve(void (*handler)(context::App&, const http::Request&, http::Response&),
                         const RequestShape& shape) {
        http::Response w;
        handler(app, makeRequest(shape), w);
        return w;
    }
};

// The overview rendered through a test template: the handler reads
// templates/index.html from the working folder, so each test runs in a
// temporary folder that holds the given template.
class OverviewTemplateTest : public PagesDbTest {
protected:
    explicit OverviewTemplateTest(std::string_view indexTemplate) : indexTemplate_(indexTemplate) {}

    void SetUp() override {
        PagesDbTest::SetUp();
        writeFile(dir.path() / "templates" / "index.html", std::string(indexTemplate_));
        cwd = std::make_unique<ScopedCwd>(dir.path());
    }
    void TearDown() override {
        cwd.reset();
        PagesDbTest::TearDown();
    }

    TempDir dir;
    std::unique_ptr<ScopedCwd> cwd;

private:
    std::string_view indexTemplate_;
};

}  // namespace pagestest
