// Start-up: flags, the environment report, the connection string, the portal
// address, and the real program started as a subprocess against the test
// database.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/dsn.h"
#include "app/flags.h"
#include "app/limit_settings.h"
#include "app/startup.h"
#include "context/settings.h"
#include "logging/logger.h"
#include "storage/db.h"
#include "support/free_port.h"
#include "support/testdb.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------
// Helpers

using Env = std::map<std::string, std::string>;

// Everything the program needs to start, with the SMTP settings as dummies.
Env completeEnv() {
    // Every variable of the start-up report, each with a non-empty value; the SMTP ones point
    // nowhere real. Both passwords contain "geheim", so tests can search output and logs for that
    // word to show that no password was written.
    return {
        {"APP_GRUPPENNAME", "Klasse 10b"},
        {"SMTP_EMAIL", "velund@example.org"},
        {"SMTP_HOST", "localhost"},
        {"SMTP_PASSWORD", "smtp-geheim"},
        {"SMTP_PORT", "2525"},
        {"APP_PORT", "18080"},
        {"MYADMIN_PORT", "8081"},
        {"DB_MARIADB_HOST", "127.0.0.1"},
        {"DB_MARIADB_DATABASE", "velund"},
        {"DB_MARIADB_USER", "velund"},
        {"DB_MARIADB_PASSWORD", "db-geheim"},
        {"APP_DUMMYMAIL", "dummy@example.org"},
        {"APP_MARIADB_PORT", "3307"},
    };
}

// Reads the whole file as bytes. A file that cannot be opened yields the empty string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Counts occurrences, resuming one character after each hit, so overlapping ones count: "aa" in
// "aaa" gives 2.
int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

// A port on which nothing listens right now, as the program takes it.
std::string freePort() { return std::to_string(testsupport::freePort()); }

// A scratch folder that is removed at the end.
struct TempDir {
    fs::path path;
    // mkdtemp replaces the six X in place with a unique name and creates the folder, so the string
    // must be writable, which data() provides.
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "velund-startup-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    // The error_code overload keeps the destructor from throwing when removal fails.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The program under test, started with exactly the given environment (plus
// PATH) in the given working folder, its output captured.
class Child {
public:
    // Both pipes are made close-on-exec so the child's unused ends vanish at execve, while dup2
    // onto 1 and 2 clears that flag for the copies the child keeps. argv[0] is the binary's path.
    // The environment holds only PATH and the given pairs, so nothing comes in from the test's own
    // environment.
    Child(const std::vector<std::string>& args, const Env& env, const fs::path& cwd) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> argStore{VELUND_BINARY};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<std::string> envStore{"PATH=/usr/bin:/bin"};
        for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
        // argv and envp point into argStore and envStore, which must live until execve. In the
        // child they are the copies fork made.
        std::vector<char*> argv, envp;
        for (auto& a : argStore) argv.push_back(a.data());
        for (auto& e : envStore) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        // The folder name is built before fork, so the child only calls dup2, open, chdir and
        // execve before it runs the program or ends.
        const std::string dir = cwd.string();

        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            // Standard input comes from /dev/null, so the program never waits for input from the
            // test's terminal.
            int devnull = ::open("/dev/null", O_RDONLY);
            ::dup2(devnull, 0);
            // A folder or binary that cannot be used ends the child with 127, which wait then
            // reports as the status.
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // The parent closed its write ends above, so once the program has closed its own, read
        // returns end of file.
        outFd_ = out[0];
        errFd_ = err[0];
    }

    // A child that is still running is killed and reaped, so no test leaves the program behind.
    // Both read ends are closed unless pump has already closed them.
    ~Child() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            wait(10s);
        }
        if (outFd_ >= 0) ::close(outFd_);
        if (errFd_ >= 0) ::close(errFd_);
    }

    // The child counts as running until reap has recorded a status. A failed fork leaves pid_ at
    // -1, which counts as not running.
    bool running() const { return pid_ > 0 && !status_; }

    // Reads output until `needle` appears on standard output, the program
    // ends or the time is up.
    bool waitForStdout(const std::string& needle, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (stdout_.find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // A round with no new output after the program has ended means only buffered text is
            // left. That rest is read before the last search, so text written just before the exit
            // still counts.
            if (!pump(200ms) && reap()) {
                while (pump(0ms)) {
                }
                return stdout_.find(needle) != std::string::npos;
            }
        }
        return true;
    }

    // Waits for the end of the program; its exit status, or -1 when it was
    // still running when the time was up (or died from a signal).
    int wait(std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!reap()) {
            pump(100ms);
            // On time-out the program keeps running; the destructor or stop ends it.
            if (std::chrono::steady_clock::now() > deadline) return -1;
        }
        // After the end, whatever is left in the pipes is read so that out() and err() are
        // complete.
        while (pump(0ms)) {
        }
        return *status_;
    }

    // Sends SIGKILL, not an orderly stop. It is used where the test no longer cares how the
    // program ends.
    void stop() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            wait(10s);
        }
    }

    // Asks for the orderly stop as an operator would; the exit status, or
    // -1 when the program did not end in time or died from a signal.
    int terminate(int sig = SIGTERM) {
        // A program that has already ended returns its recorded status without receiving a signal.
        if (!running()) return status_.value_or(-1);
        ::kill(pid_, sig);
        return wait(90s);
    }

    const std::string& out() const { return stdout_; }
    const std::string& err() const { return stderr_; }

private:
    // True once the program has ended; records its status.
    bool reap() {
        // The status is recorded once, so later calls return at once without calling waitpid on a
        // pid that is gone.
        if (status_) return true;
        int st = 0;
        // With WNOHANG, waitpid returns 0 while the child runs, so the call never blocks.
        if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
        // A death by signal is stored as -1, the same value wait gives on time-out.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return true;
    }

    // Moves whatever is readable into the buffers; false when nothing came.
    bool pump(std::chrono::milliseconds timeout) {
        // poll ignores entries with a negative descriptor, so a closed stream simply stops taking
        // part.
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        // With both streams closed there is nothing to poll, and the sleep keeps the callers'
        // loops from spinning.
        if (outFd_ < 0 && errFd_ < 0) {
            std::this_thread::sleep_for(timeout);
            return false;
        }
        if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return false;
        bool got = false;
        std::string* bufs[2] = {&stdout_, &stderr_};
        int* owners[2] = {&outFd_, &errFd_};
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read too, since a closed pipe may report only those; read
            // then returns 0 or -1.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                bufs[i]->append(buf, static_cast<size_t>(n));
                got = true;
            } else {
                ::close(*owners[i]);  // end of output
                *owners[i] = -1;
            }
        }
        // Returns true only when bytes arrived. End of file or a poll time-out gives false.
        return got;
    }

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    std::optional<int> status_;
    std::string stdout_, stderr_;
};

struct HttpReply {
    int status = 0;
    std::string head, body;
    // The name must follow a CR LF, so neither the status line nor a header that merely ends in
    // the name, such as "X-Location" for "Location", matches. The search ignores case and returns
    // the value up to the line's CR, or "" when the header is absent. The name goes into the
    // pattern as it is.
    std::string header(const std::string& name) const {
        std::regex re("\r\n" + name + ":[ \t]*([^\r]*)", std::regex::icase);
        std::smatch m;
        return std::regex_search(head, m, re) ? m[1].str() : "";
    }
};

// A connected socket to 127.0.0.1:port, or -1.
int connectTo(const std::string& port) {
    // A socket error leaves s at -1, so connect fails and -1 is returned.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // A ten-second receive limit keeps a server that never answers from blocking recv forever.
    timeval tv{10, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// The banner is printed just before the server listens.
bool waitUntilListening(const std::string& port) {
    // Tries to connect every 50 ms for up to 20 seconds; an accepted connection is closed at once.
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        if (int s = connectTo(port); s >= 0) {
            ::close(s);
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// One request on a connection of its own; status 0 when nothing answered.
// `extra` holds further header lines, each ending in CR LF.
HttpReply httpRequest(const std::string& port, const std::string& method, const std::string& target,
                      const std::string& extra = "", const std::string& body = "") {
    HttpReply reply;
    int s = connectTo(port);
    if (s < 0) return reply;
    // "Connection: close" makes the server close after its reply, so the read loop below ends at
    // end of file.
    std::string req =
        method + " " + target + " HTTP/1.1\r\nHost: localhost:" + port + "\r\nConnection: close\r\n" + extra;
    // Content-Length is sent only with a body, so a GET goes out without one.
    if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    ::send(s, req.data(), req.size(), MSG_NOSIGNAL);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<size_t>(n));
    ::close(s);
    size_t end = all.find("\r\n\r\n");
    // A reply that does not start with the status line, or lacks the blank line after the headers,
    // counts as no answer and keeps status 0.
    if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
    // Takes the three digits after "HTTP/1.1 ": "HTTP/1.1 303 See Other" gives 303.
    reply.status = std::stoi(all.substr(9, 3));
    // head is the status line and the headers without the blank line; body is everything after
    // that line.
    reply.head = all.substr(0, end + 2);
    reply.body = all.substr(end + 4);
    return reply;
}

// One GET on a connection of its own; status 0 when nothing answered.
HttpReply httpGet(const std::string& port, const std::string& target) { return httpRequest(port, "GET", target); }

// ---------------------------------------------------------------------------
// Flags

TEST(Flags, ParsesLikeAStandardFlagPackage) {
    using K = app::FlagOutcome::Kind;
    struct Case {
        std::vector<std::string> args;
        K kind;
        std::string loglevel;
        bool nostart;
        std::string error;  // part of the error line
    };
    // The cases cover one and two dashes and the "=value" forms. They also cover these rules: a
    // switch never takes the next argument; a value flag takes the next one even if it starts with
    // a dash; flags end at "--", at "-" and at the first other argument; and a later occurrence
    // wins. Error texts name the bad part, e.g. "--port=80" is reported as "-port".
    const Case cases[] = {
        {{}, K::Run, "info", false, ""},
        {{"-nostart"}, K::Run, "info", true, ""},
        {{"--nostart"}, K::Run, "info", true, ""},
        {{"-nostart=true"}, K::Run, "info", true, ""},
        {{"-nostart=1"}, K::Run, "info", true, ""},
        {{"-nostart=false"}, K::Run, "info", false, ""},
        {{"--nostart=0"}, K::Run, "info", false, ""},
        {{"-nostart=ja"}, K::Error, "info", false, "\"ja\""},
        {{"-nostart", "true"}, K::Run, "info", true, ""},  // a switch takes no next argument
        {{"-loglevel", "debug"}, K::Run, "debug", false, ""},
        {{"--loglevel=debug"}, K::Run, "debug", false, ""},
        {{"-loglevel=DEBUG"}, K::Run, "DEBUG", false, ""},
        {{"-loglevel="}, K::Run, "", false, ""},
        {{"-loglevel", "-nostart"}, K::Run, "-nostart", false, ""},  // the next argument is the value
        {{"-loglevel"}, K::Error, "info", false, "-loglevel"},
        {{"-x"}, K::Error, "info", false, "-x"},
        {{"--port=80"}, K::Error, "info", false, "-port"},
        {{"---nostart"}, K::Error, "info", false, "---nostart"},
        {{"-=x"}, K::Error, "info", false, "-=x"},
        {{"-h"}, K::Help, "info", false, ""},
        {{"-help"}, K::Help, "info", false, ""},
        {{"--help"}, K::Help, "info", false, ""},
        {{"--", "-nostart"}, K::Run, "info", false, ""},
        {{"start", "-nostart"}, K::Run, "info", false, ""},  // flags end at the first other argument
        {{"-", "-nostart"}, K::Run, "info", false, ""},
        {{"-loglevel", "debug", "-loglevel", "info"}, K::Run, "info", false, ""},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& a : c.args) name += "[" + a + "]";
        app::FlagOutcome got = app::parseFlags(c.args);
        ASSERT_EQ(got.kind, c.kind) << name << " error: " << got.error;
        // Flag values are checked only for runs. For errors, the check is only that the message
        // names the bad part.
        if (c.kind == K::Run) {
            EXPECT_EQ(got.flags.loglevel, c.loglevel) << name;
            EXPECT_EQ(got.flags.nostart, c.nostart) << name;
        }
        if (c.kind == K::Error) {
            EXPECT_NE(got.error.find(c.error), std::string::npos) << name << ": " << got.error;
        }
    }
}

TEST(Flags, OnlyExactDebugSelectsDebug) {
    // "DEBUG" passes the parser but still selects Info. Only the exact text "debug" selects Debug,
    // with no trimming.
    const std::pair<std::string, logging::Level> cases[] = {
        {"debug", logging::Level::Debug}, {"DEBUG", logging::Level::Info},  {"info", logging::Level::Info},
        {"", logging::Level::Info},       {"debug ", logging::Level::Info}, {"error", logging::Level::Info},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(static_cast<int>(app::logLevelFrom(text)), static_cast<int>(want)) << "[" << text << "]";
}

// ---------------------------------------------------------------------------
// Environment

TEST(Environment, ReportsMissingDefaultedAndSecretVariables) {
    // fehler lists the missing variables and Hinweis the present ones.
    struct Case {
        std::string name;
        std::vector<std::string> unset;
        Env overrides;
        std::string fehler;
        std::vector<std::string> hinweisLines;  // each must be present
        std::string gruppe, dummy, port;
    };
    // The report starts fehler with a newline even when nothing is missing, so "\n" means
    // complete. An empty value counts as missing. An unset group name, dummy address or database
    // port gets a default. The dummy address is copied from SMTP_EMAIL and stays empty when that
    // is missing too, without being reported as missing.
    const Case cases[] = {
        {"complete",
         {},
         {},
         "\n",
         {"✅ APP_GRUPPENNAME Bezeichnung der Gruppe=Klasse 10b\n",
          "✅ APP_MARIADB_PORT Interner Port der Datenbank im Container=3307\n",
          "✅ SMTP_PASSWORD Kennwort für Postausgangsserver\n", "✅ DB_MARIADB_PASSWORD Datenbank-Benutzer Kennwort\n"},
         "Klasse 10b",
         "dummy@example.org",
         "3307"},
        {"MYADMIN_PORT unset",
         {"MYADMIN_PORT"},
         {},
         "\n❌ MYADMIN_PORT-Portadresse PHP-Myadmin-Service\n",
         {"✅ APP_PORT Portadresse Anwendungsserver=18080\n"},
         "Klasse 10b",
         "dummy@example.org",
         "3307"},
        {"empty counts as missing",
         {},
         {{"SMTP_HOST", ""}, {"DB_MARIADB_PASSWORD", ""}},
         "\n❌ SMTP_HOST-Hostname Postausgangsserver\n❌ DB_MARIADB_PASSWORD-Datenbank-Benutzer Kennwort\n",
         {},
         "Klasse 10b",
         "dummy@example.org",
         "3307"},
        {"defaults",
         {"APP_GRUPPENNAME", "APP_DUMMYMAIL"},
         {{"APP_MARIADB_PORT", ""}},
         "\n",
         {"✅ APP_GRUPPENNAME Bezeichnung der Gruppe=Morvarunde(Defaultwert gesetzt)\n",
          "✅ APP_DUMMYMAIL Dummy-Email-Adresse für Teilnehmer ohne E-Mail=velund@example.org(aus SMTP-EMAIL "
          "übernommen)\n",
          "✅ APP_MARIADB_PORT Interner Port der Datenbank im Container=3306 (auf Defaultwert gesetzt)\n"},
         "Morvarunde",
         "velund@example.org",
         "3306"},
        {"dummy without SMTP_EMAIL is still no gap",
         {"APP_DUMMYMAIL", "SMTP_EMAIL"},
         {},
         "\n❌ SMTP_EMAIL-Email-Adresse für Versand von E-Mails\n",
         {"✅ APP_DUMMYMAIL Dummy-Email-Adresse für Teilnehmer ohne E-Mail=(aus SMTP-EMAIL übernommen)\n"},
         "Klasse 10b",
         "",
         "3307"},
    };
    for (const Case& c : cases) {
        Env e = completeEnv();
        for (const auto& k : c.unset) e.erase(k);
        for (const auto& [k, v] : c.overrides) e[k] = v;
        context::Settings s;
        // The reader gives the empty string for an unset name, so the check cannot tell unset from
        // empty.
        app::EnvCheck got = app::checkEnvironment(s, [&e](const char* n) {
            auto it = e.find(n);
            return it == e.end() ? std::string() : it->second;
        });
        EXPECT_EQ(got.fehler, c.fehler) << c.name;
        EXPECT_EQ(got.complete(), c.fehler == "\n") << c.name;
        for (const auto& line : c.hinweisLines)
            EXPECT_NE(got.Hinweis.find(line), std::string::npos) << c.name << ": " << line << "in\n" << got.Hinweis;
        // Every variable lands on exactly one list: fehler's newlines minus its leading one, plus
        // Hinweis's newlines, make 13. For "MYADMIN_PORT unset", fehler has 2 newlines, giving 2 −
        // 1 = 1, and the other 12 variables are in Hinweis.
        EXPECT_EQ(countOf(got.fehler, "\n") - 1 + countOf(got.Hinweis, "\n"), 13) << c.name;
        // Password entries are listed without their value, so "geheim" never appears.
        EXPECT_EQ(got.Hinweis.find("geheim"), std::string::npos) << c.name;
        EXPECT_EQ(s.AppGruppenname, c.gruppe) << c.name;
        EXPECT_EQ(s.AppDummymail, c.dummy) << c.name;
        EXPECT_EQ(s.database.port, c.port) << c.name;
    }
}

// Start-up reads every setting once; the handlers get them from the
// settings, never from the environment.
TEST(Environment, SettingsHoldWhatStartUpRead) {
    struct Case {
        std::string name;
        Env overrides;
        std::string appUrl, testCode, tz, zoneinfoDir;
    };
    // Without TZDIR the zone folder is "/usr/share/zoneinfo". An empty TZ or TZDIR counts as
    // unset.
    const Case cases[] = {
        {"optional ones unset", {}, "", "", "", "/usr/share/zoneinfo"},
        {"optional ones set",
         {{"APP_URL", "https://treffen.example.org/login"},
          {"APP_TESTCODE", "4711"},
          {"TZ", "Europe/Berlin"},
          {"TZDIR", "/opt/zoneinfo"}},
         "https://treffen.example.org/login",
         "4711",
         "Europe/Berlin",
         "/opt/zoneinfo"},
        {"empty counts as unset", {{"TZ", ""}, {"TZDIR", ""}}, "", "", "", "/usr/share/zoneinfo"},
    };
    TempDir dir;
    const std::string absent = (dir.path / "absent").string();
    for (const Case& c : cases) {
        Env e = completeEnv();
        e["DB_MARIADB_HOST"] = "db.intern";
        for (const auto& [k, v] : c.overrides) e[k] = v;
        const app::EnvReader read = [&e](const char* n) {
            auto it = e.find(n);
            return it == e.end() ? std::string() : it->second;
        };
        context::Settings s;
        ASSERT_TRUE(app::checkEnvironment(s, read).complete()) << c.name;
        app::readFurtherSettings(s, absent.c_str(), read);
        EXPECT_EQ(s.smtp.host, "localhost") << c.name;
        EXPECT_EQ(s.smtp.port, "2525") << c.name;
        EXPECT_EQ(s.smtp.email, "velund@example.org") << c.name;
        EXPECT_EQ(s.smtp.password, "smtp-geheim") << c.name;
        EXPECT_EQ(s.appPort, "18080") << c.name;
        EXPECT_EQ(s.database.user, "velund") << c.name;
        EXPECT_EQ(s.database.password, "db-geheim") << c.name;
        EXPECT_EQ(s.database.name, "velund") << c.name;
        EXPECT_EQ(s.database.hostVariable, "db.intern") << c.name;
        EXPECT_EQ(s.database.host, "127.0.0.1") << c.name << ": outside a container";
        EXPECT_EQ(s.database.port, "3307") << c.name;
        EXPECT_EQ(s.appUrl, c.appUrl) << c.name;
        EXPECT_EQ(s.testCode, c.testCode) << c.name;
        EXPECT_EQ(s.zone.tz, c.tz) << c.name;
        EXPECT_EQ(s.zone.zoneinfoDir, c.zoneinfoDir) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Connection string

class GetDSN : public ::testing::Test {
protected:
    void SetUp() override {
        // The marker file exists in the scratch folder, so a case can pass its path to act as if
        // inside a container.
        marker_ = dir_.path / "dockerenv";
        std::ofstream(marker_).put('\n');
    }

    // The database settings of completeEnv() with DB_MARIADB_HOST=db.intern
    // and DB_MARIADB_USER=anna, read as start-up reads them.
    context::DatabaseSettings settings(const std::string& port, const std::string& password,
                                       const std::string& marker) {
        Env e = completeEnv();
        e["DB_MARIADB_HOST"] = "db.intern";
        e["DB_MARIADB_USER"] = "anna";
        e["DB_MARIADB_PASSWORD"] = password;
        e["APP_MARIADB_PORT"] = port;
        const app::EnvReader read = [&e](const char* n) {
            auto it = e.find(n);
            return it == e.end() ? std::string() : it->second;
        };
        context::Settings s;
        app::checkEnvironment(s, read);
        app::readFurtherSettings(s, marker.c_str(), read);
        return s.database;
    }

    // Writes the start-up log entries with a DEBUG logger on a file; returns
    // the log text.
    std::string run(const context::DatabaseSettings& database) {
        // A new file per call, numbered by runs_, so each case reads only its own entries.
        fs::path logPath = dir_.path / ("log-" + std::to_string(++runs_));
        int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // The file logger at Debug level captures both the INFO and the DEBUG entries of
        // logDatabaseSettings. It is replaced before the file is read, so later log calls do not
        // write into it.
        logging::setDefault(std::make_unique<logging::Logger>(fd, logging::Level::Debug, true));
        app::logDatabaseSettings(database);
        logging::setDefault(std::make_unique<logging::Logger>(-1, logging::Level::Info));
        return readFile(logPath);
    }

    // The connection string of a configuration, with the password.
    static std::string connectString(const storage::Config& c) {
        // Rebuilds the connection string from the configuration in the form the log shows, with
        // the options that follow from multiStatements.
        return c.user + ":" + c.password + "@tcp(" + c.host + ":" + std::to_string(c.port) + ")/" + c.database +
               (c.multiStatements ? "?parseTime=true&multiStatements=true" : "?parseTime=true");
    }

    TempDir dir_;
    fs::path marker_;
    int runs_ = 0;
};

TEST_F(GetDSN, ComposesLiterallyAndNeverLogsThePassword) {
    struct Case {
        std::string name;
        bool inContainer;
        std::string port, password, want;
    };
    // The password is placed as it is, with "%" and "@" not escaped, and the host follows the
    // container marker.
    const Case cases[] = {
        {"outside a container", false, "3306", "db-geheim",
         "anna:db-geheim@tcp(127.0.0.1:3306)/velund?parseTime=true&multiStatements=true"},
        {"inside a container", true, "3307", "db-geheim",
         "anna:db-geheim@tcp(db.intern:3307)/velund?parseTime=true&multiStatements=true"},
        {"percent and at sign stay", false, "3306", "50%geheim@x",
         "anna:50%geheim@x@tcp(127.0.0.1:3306)/velund?parseTime=true&multiStatements=true"},
    };
    for (const Case& c : cases) {
        const auto database =
            settings(c.port, c.password, c.inContainer ? marker_.string() : (dir_.path / "absent").string());
        std::string log = run(database);
        auto config = app::poolConfig(database);
        ASSERT_TRUE(config.ok()) << c.name << ": " << config.error().text;
        EXPECT_EQ(connectString(*config), c.want) << c.name;
        EXPECT_NE(log.find("level=INFO source=dsn.cpp:"), std::string::npos) << c.name << "\n" << log;
        EXPECT_NE(log.find(" msg=getDSN dbhost=db.intern db=velund dbport=" + c.port + " dbuser=anna\n"),
                  std::string::npos)
            << c.name << "\n"
            << log;
        std::string withoutPassword = c.want;
        // Cuts ":" and the password after the four letters of "anna": "anna:db-geheim@tcp(…)"
        // becomes "anna@tcp(…)", the form the DEBUG entry logs. This offset holds only for the
        // user "anna".
        withoutPassword.erase(4, 1 + c.password.size());
        EXPECT_NE(log.find("level=DEBUG source=dsn.cpp:"), std::string::npos) << c.name << "\n" << log;
        EXPECT_NE(log.find(" msg=getDSN connectString=\"" + withoutPassword + "\"\n"), std::string::npos)
            << c.name << "\n"
            << log;
        // No trace of the password may appear anywhere in the log, in either entry.
        EXPECT_EQ(log.find("geheim"), std::string::npos) << c.name << "\n" << log;
    }
}

TEST_F(GetDSN, HostFollowsTheMarkerOfThisMachine) {
    // Uses the real marker path, so whether this machine has the marker decides the expected host.
    auto config = app::poolConfig(settings("3306", "db-geheim", app::kDockerMarker));
    ASSERT_TRUE(config.ok()) << config.error().text;
    const std::string dsn = connectString(*config);
    const bool inContainer = fs::exists(app::kDockerMarker);
    EXPECT_NE(dsn.find(inContainer ? "@tcp(db.intern:3306)/" : "@tcp(127.0.0.1:3306)/"), std::string::npos)
        << "/.dockerenv present: " << inContainer << ", dsn: " << dsn;
}

// The pieces reach the pool as they are; only the port is read as a number,
// and a port that is none is the error every connection attempt reports.
TEST(PoolConfig, TakesThePiecesLiterally) {
    struct Case {
        std::string user, password, host, database, port;
        bool ok;
        std::string wantHost;
        unsigned wantPort;
    };
    // The port may carry a leading "+" but no space, and must lie between 1 and 65535. "[::1]"
    // loses its brackets, and an empty database name is accepted. The other pieces pass unchanged,
    // even a password with "%", "@", ":" and ")".
    const Case cases[] = {
        {"velund", "geheim", "127.0.0.1", "velund", "3306", true, "127.0.0.1", 3306},
        {"u", "pa%ss@wo:rd)/x", "db", "klasse", "3307", true, "db", 3307},
        {"u", "", "db", "k", "+3308", true, "db", 3308},
        {"u", "p", "[::1]", "k", "3308", true, "::1", 3308},
        {"u", "p", "db", "", "3306", true, "db", 3306},
        {"u", "p", "db", "k", "port", false, "", 0},
        {"u", "p", "db", "k", "0", false, "", 0},
        {"u", "p", "db", "k", "65536", false, "", 0},
        {"u", "p", "db", "k", " 3306", false, "", 0},
    };
    for (const Case& c : cases) {
        context::DatabaseSettings d;
        d.user = c.user;
        d.password = c.password;
        d.host = c.host;
        d.name = c.database;
        d.port = c.port;
        auto r = app::poolConfig(d);
        ASSERT_EQ(r.ok(), c.ok) << c.port << (r.ok() ? "" : ": " + r.error().text);
        if (!c.ok) {
            // A bad port gives exactly this text, with the port quoted as given.
            EXPECT_EQ(r.error().text, "invalid DSN: invalid port \"" + c.port + "\"") << c.port;
            continue;
        }
        EXPECT_EQ(r->user, c.user);
        EXPECT_EQ(r->password, c.password);
        EXPECT_EQ(r->host, c.wantHost);
        EXPECT_EQ(r->port, c.wantPort);
        EXPECT_EQ(r->database, c.database);
        EXPECT_TRUE(r->multiStatements);
    }
}

// ---------------------------------------------------------------------------
// Portal address

TEST(PortalAddress, LearnsOnlyWhatLooksLikeAHost) {
    // Accepted: names, ASCII punycode, IPv4 and bracketed IPv6, each with an optional port.
    // Refused: an empty host or port, a non-numeric or too long port, two colons, a path, a query,
    // a user part, a space, CR LF, non-ASCII letters, broken or empty brackets, a name in
    // brackets, and a host of 300 characters.
    const std::pair<std::string, bool> cases[] = {
        {"localhost", true},
        {"localhost:8080", true},
        {"treffen.example.org", true},
        {"xn--bcher-kva.example", true},
        {"192.168.1.20:80", true},
        {"[::1]:8080", true},
        {"[2001:db8::1]", true},
        {"", false},
        {":8080", false},
        {"host:", false},
        {"host:abc", false},
        {"host:123456", false},
        {"host:80:90", false},
        {"evil.example/phish", false},
        {"evil.example?x=1", false},
        {"user@evil.example", false},
        {"evil example", false},
        {"evil.example\r\nX-A: b", false},
        {"bücher.example", false},
        {"[::1", false},
        {"[]:80", false},
        {"[::1]x", false},
        {"[evil.example]", false},
        {std::string(300, 'a'), false},
    };
    for (const auto& [host, want] : cases) {
        context::PortalAddress p;
        EXPECT_EQ(p.learn(host), want) << "[" << host << "]";
        EXPECT_EQ(p.get(), want ? "http://" + host + "/login" : "") << "[" << host << "]";
        // A refused Host leaves the address open for the next request.
        if (!want) {
            // "example.org" is accepted after a refused host, so a refusal does not count as the
            // first host.
            EXPECT_TRUE(p.learn("example.org")) << "[" << host << "]";
        }
    }
}

TEST(PortalAddress, FirstWriterWinsUnderConcurrency) {
    context::PortalAddress p;
    constexpr int kThreads = 16;
    // All threads wait on go, so they call learn at nearly the same moment.
    std::atomic<bool> go{false};
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    std::vector<int> won(kThreads, 0);
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            if (p.learn("host" + std::to_string(i) + ".example:8080")) {
                won[i] = 1;
                ++winners;
            }
        });
    go = true;
    for (auto& t : threads) t.join();
    // Exactly one learn call returns true, however the threads interleave.
    ASSERT_EQ(winners.load(), 1);
    // The index of the one thread that set its flag in won; its host must be the one stored.
    int winner = static_cast<int>(std::find(won.begin(), won.end(), 1) - won.begin());
    EXPECT_EQ(p.get(), "http://host" + std::to_string(winner) + ".example:8080/login");
    // Once a host is learned, later hosts are refused and the address stays.
    EXPECT_FALSE(p.learn("later.example"));
    EXPECT_EQ(p.get(), "http://host" + std::to_string(winner) + ".example:8080/login");
}

TEST(PortalAddress, FixedAddressIsNeverReplacedByAHost) {
    context::PortalAddress p;
    // The address given here is final, so learn refuses any host afterwards.
    p.fix("https://treffen.example.org/login");
    EXPECT_FALSE(p.learn("evil.example"));
    EXPECT_EQ(p.get(), "https://treffen.example.org/login");
}

// ---------------------------------------------------------------------------
// The program: runs that end before the log file is opened

TEST(Program, FlagsAndEnvironmentEndTheRunWithTheirStatus) {
    // With -nostart the program prints both flag values, then the abort line, and ends with 255
    // before the environment is checked. That is why the runs with an empty or incomplete
    // environment end the same way.
    const std::string nostartLines =
        "loglevel = info\nnostart = true\nZeile 170: Abbruch - nostart war auf true gesetzt\n";
    Env missing = completeEnv();
    missing.erase("MYADMIN_PORT");
    struct Case {
        std::vector<std::string> args;
        Env env;
        int status;
        std::string out;  // exact standard output
        std::string err;  // part of standard error
    };
    // The statuses are 0 for help, 1 for missing variables and 2 for a flag error, each with the
    // usage text on standard error where one is shown.
    const Case cases[] = {
        {{"-nostart"}, {}, 255, nostartLines, ""},
        {{"-nostart=true"}, completeEnv(), 255, nostartLines, ""},
        {{"--nostart"}, missing, 255, nostartLines, ""},
        {{"-loglevel", "debug", "--nostart"},
         {},
         255,
         "loglevel = debug\nnostart = true\nZeile 170: Abbruch - nostart war auf true gesetzt\n",
         ""},
        {{"--loglevel=debug", "-nostart=false"}, missing, 1, "", "Umgebungsvariablen fehlen"},
        {{}, missing, 1, "", "❌ MYADMIN_PORT-Portadresse PHP-Myadmin-Service\n"},
        {{"-h"}, {}, 0, "", "  -nostart\n"},
        {{"--help"}, {}, 0, "", "loglevel info | debug (Standard \"info\")"},
        {{"-x"}, completeEnv(), 2, "", "Option nicht definiert: -x\nAufruf von velund:\n  -loglevel"},
        {{"-nostart=vielleicht"}, {}, 2, "", "-nostart\nAufruf von velund:"},
        {{"-loglevel"}, {}, 2, "", "  -nostart\n"},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& a : c.args) name += "[" + a + "]";
        // A fresh folder with an empty log folder for each case. That app.log is never created
        // shows these runs end before the log file is opened.
        TempDir cwd;
        fs::create_directory(cwd.path / "log");
        Child child(c.args, c.env, cwd.path);
        ASSERT_EQ(child.wait(30s), c.status) << name << "\nstdout:\n" << child.out() << "\nstderr:\n" << child.err();
        EXPECT_EQ(child.out(), c.out) << name;
        EXPECT_NE(child.err().find(c.err), std::string::npos) << name << "\nstderr:\n" << child.err();
        EXPECT_FALSE(fs::exists(cwd.path / "log" / "app.log")) << name;
    }
}

TEST(Environment, LoginMailLimitsTakeTheirDefaultsWhenUnsetOrWrong) {
    struct Case {
        std::string value;  // of every one of the four variables
        context::LoginMailLimits expected;
        size_t problems;
    };
    // The defaults are taken from the type itself, so the test follows any change to them.
    const context::LoginMailLimits defaults;
    // Whole numbers from 0 to 1000000 are taken. Anything else, including a surrounding space or a
    // sign, leaves every limit at its default and gives one problem per variable, 4 in all.
    const Case cases[] = {
        {"", defaults, 0},           {"0", {0, 0, 0, 0}, 0},
        {"17", {17, 17, 17, 17}, 0}, {"1000000", {1000000, 1000000, 1000000, 1000000}, 0},
        {"1000001", defaults, 4},    {"-1", defaults, 4},
        {" 5", defaults, 4},         {"5 ", defaults, 4},
        {"sechzig", defaults, 4},
    };
    for (const auto& c : cases) {
        context::LoginMailLimits limits;
        // Any name starting with "APP_" gets the case's value, so all four limit variables read
        // the same text.
        auto problems = app::readLoginMailLimits(limits, [&c](const char* name) {
            return std::string(name).rfind("APP_", 0) == 0 ? c.value : std::string();
        });
        EXPECT_EQ(limits.gapSeconds, c.expected.gapSeconds) << "[" << c.value << "]";
        EXPECT_EQ(limits.perMemberHour, c.expected.perMemberHour) << "[" << c.value << "]";
        EXPECT_EQ(limits.newMembersPerAddressHour, c.expected.newMembersPerAddressHour) << "[" << c.value << "]";
        EXPECT_EQ(limits.perHour, c.expected.perHour) << "[" << c.value << "]";
        EXPECT_EQ(problems.size(), c.problems) << "[" << c.value << "]";
        if (!problems.empty()) {
            // The first problem reported names APP_LOGIN_MAIL_GAP.
            EXPECT_NE(problems[0].find("APP_LOGIN_MAIL_GAP"), std::string::npos) << problems[0];
        }
    }
    // Not in the report of the required variables.
    for (const auto& v : app::ListeUmgebungsvariablen)
        EXPECT_EQ(std::string(v.name).find("LOGIN"), std::string::npos) << v.name;
}

TEST(Program, MissingVariableGivesTheExactReport) {
    // An empty SMTP_PORT counts as missing, like the unset MYADMIN_PORT, and APP_DUMMYMAIL is
    // copied from SMTP_EMAIL.
    Env env = completeEnv();
    env.erase("MYADMIN_PORT");
    env["SMTP_PORT"] = "";
    env.erase("APP_DUMMYMAIL");
    TempDir cwd;
    Child child({}, env, cwd.path);
    ASSERT_EQ(child.wait(30s), 1) << child.err();
    // The missing variables come in the order of the variable list, SMTP_PORT before MYADMIN_PORT.
    // A blank gap follows, then the present ones, with passwords shown without their value.
    const std::string want =
        "Umgebungsvariablen fehlen\n"
        "❌ SMTP_PORT-Port für Postausgangsserver\n"
        "❌ MYADMIN_PORT-Portadresse PHP-Myadmin-Service\n"
        "\n\n vorhandene Variablen:\n"
        "✅ APP_GRUPPENNAME Bezeichnung der Gruppe=Klasse 10b\n"
        "✅ SMTP_EMAIL Email-Adresse für Versand von E-Mails=velund@example.org\n"
        "✅ SMTP_HOST Hostname Postausgangsserver=localhost\n"
        "✅ SMTP_PASSWORD Kennwort für Postausgangsserver\n"
        "✅ APP_PORT Portadresse Anwendungsserver=18080\n"
        "✅ DB_MARIADB_HOST Datenbank Hostname=127.0.0.1\n"
        "✅ DB_MARIADB_DATABASE Bezeichnung der Datenbank=velund\n"
        "✅ DB_MARIADB_USER Datenbank-Benutzername=velund\n"
        "✅ DB_MARIADB_PASSWORD Datenbank-Benutzer Kennwort\n"
        "✅ APP_DUMMYMAIL Dummy-Email-Adresse für Teilnehmer ohne E-Mail=velund@example.org(aus SMTP-EMAIL "
        "übernommen)\n"
        "✅ APP_MARIADB_PORT Interner Port der Datenbank im Container=3307\n";
    std::smatch m;
    const std::string& err = child.err();
    // The report starts with a "YYYY/MM/DD hh:mm:ss " stamp, which the first group takes off.
    // [\s\S]* lets the second group span every line, which "." would not.
    ASSERT_TRUE(std::regex_match(err, m, std::regex(R"(^(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )([\s\S]*)$)"))) << err;
    EXPECT_EQ(m[2].str(), want);
    EXPECT_EQ(child.out(), "");
}

// ---------------------------------------------------------------------------
// The program against the test database

class Started : public ::testing::Test {
protected:
    static constexpr const char* kUser = "velund_start";
    // A percent sign and an at sign: the password travels through the
    // connection string unchanged.
    static constexpr const char* kPassword = "Ge%heim@42";

    void SetUp() override {
        // Needs a running test database reachable on TEST_DB_PORT; without it these tests are
        // skipped.
        if (std::getenv("TEST_DB_PORT") == nullptr) GTEST_SKIP() << "TEST_DB_PORT not set (scripts/test.sh sets it)";
        admin_ = std::make_unique<storage::Pool>(testsupport::serverConfig());
        database_ = "velund_start_" + std::to_string(::getpid());
        // The database is named after the process id and dropped first in case an earlier run with
        // the same id left it behind. The user is created once and kept, and GRANT gives it this
        // database.
        for (const std::string& sql : {
                 "DROP DATABASE IF EXISTS " + database_,
                 "CREATE DATABASE " + database_,
                 "CREATE USER IF NOT EXISTS '" + std::string(kUser) + "'@'%' IDENTIFIED BY '" + kPassword + "'",
                 "GRANT ALL PRIVILEGES ON " + database_ + ".* TO '" + kUser + "'@'%'",
             }) {
            auto r = admin_->exec(sql);
            ASSERT_TRUE(r.ok()) << sql << ": " << r.error().text;
        }
        port_ = freePort();
        // Templates come from the source tree through a link. The style sheet is written fresh
        // with kStyle, so the served bytes can be compared.
        fs::create_symlink(fs::path(VELUND_SOURCE_DIR) / "templates", cwd_.path / "templates");
        fs::create_directory(cwd_.path / "static");
        std::ofstream(cwd_.path / "static" / "style.css") << kStyle;
    }

    void TearDown() override {
        // Only the database is dropped; the user stays for later runs.
        if (admin_) admin_->exec("DROP DATABASE IF EXISTS " + database_);
    }

    Env env() const {
        Env e = completeEnv();
        e["DB_MARIADB_HOST"] = "127.0.0.1";
        e["DB_MARIADB_DATABASE"] = database_;
        e["DB_MARIADB_USER"] = kUser;
        e["DB_MARIADB_PASSWORD"] = kPassword;
        // This is non-null here, since SetUp skips the test when TEST_DB_PORT is unset.
        e["APP_MARIADB_PORT"] = std::getenv("TEST_DB_PORT");
        e["APP_PORT"] = port_;
        return e;
    }

    // Gives the empty text while the log file does not exist.
    std::string log() const { return readFile(cwd_.path / "log" / "app.log"); }

    static constexpr const char* kStyle = ".no-print{}\n.container{}\n.spalte{}\n";
    std::unique_ptr<storage::Pool> admin_;
    std::string database_, port_;
    TempDir cwd_;
};

TEST_F(Started, CreatesTablesLogsBannerAndServesStaticFiles) {
    // The log folder must exist for app.log to be written.
    fs::create_directory(cwd_.path / "log");
    Child child({}, env(), cwd_.path);
    // The banner has two spaces before "auf".
    ASSERT_TRUE(child.waitForStdout("startet  auf Port " + port_ + "\n", 60s)) << "stdout:\n"
                                                                               << child.out() << "\nstderr:\n"
                                                                               << child.err() << "\nlog:\n"
                                                                               << log();
    // The banner comes just before listening, so the open port is awaited as well.
    ASSERT_TRUE(waitUntilListening(port_));

    // The first connection attempt succeeded, so no waiting line was printed.
    EXPECT_EQ(child.out().find("Warte auf Datenbank"), std::string::npos) << child.out();
    // Standard output is exactly two lines: the database port, then the banner with the version
    // and a build stamp of the form "dd.mm.yyyy_hh:mm".
    EXPECT_TRUE(std::regex_search(
        child.out(),
        std::regex("^AppMariaDBPort= " + env()["APP_MARIADB_PORT"] +
                   "\n🚀 velund Version 0\\.7 \\(\\d\\d\\.\\d\\d\\.\\d{4}_\\d\\d:\\d\\d\\) startet  auf Port " + port_ +
                   "\n$")))
        << child.out();

    // Start-up creates seven tables, listed here in name order.
    auto tables = admin_->query(
        "SELECT table_name FROM information_schema.tables WHERE table_schema = ? ORDER BY table_name", {database_});
    ASSERT_TRUE(tables.ok()) << tables.error().text;
    std::vector<std::string> names;
    for (const auto& row : tables->rows) names.push_back(*row.text(0));
    EXPECT_EQ(names, (std::vector<std::string>{"calendar_feeds", "calendar_versions", "events", "registrations",
                                               "reminders", "sessions", "users"}));

    struct Probe {
        std::string target;
        int status;
        std::string location;
    };
    // Unclean paths are answered with a 301 to the cleaned path rather than served:
    // "/a/../static/style.css" redirects to "/static/style.css", and "/static/../../etc/passwd" to
    // "/etc/passwd", outside the static folder. A missing file gives 404.
    const Probe probes[] = {
        {"/static/style.css", 200, ""},
        {"/static", 301, "/static/"},
        {"/a/../static/style.css", 301, "/static/style.css"},
        {"/static/../../etc/passwd", 301, "/etc/passwd"},
        {"/static/missing.css", 404, ""},
    };
    for (const Probe& p : probes) {
        HttpReply r = httpGet(port_, p.target);
        EXPECT_EQ(r.status, p.status) << p.target << "\n" << r.head;
        EXPECT_EQ(r.header("Location"), p.location) << p.target;
        if (p.status == 200) {
            EXPECT_EQ(r.body, kStyle) << p.target;
        }
    }
    // The program is stopped in order, with status 0, before the log is read, so all its entries
    // are written.
    EXPECT_EQ(child.terminate(), 0) << child.out() << child.err();

    const std::string text = log();
    // Each part must appear, on a line of the given level, exactly as the program writes it.
    const std::pair<std::string, std::string> entries[] = {
        {"INFO", " msg=Start Loglevel=info\n"},
        {"INFO", " msg=getDSN dbhost=127.0.0.1 db=" + database_ + " dbport=" + env()["APP_MARIADB_PORT"] +
                     " dbuser=velund_start\n"},
        {"INFO", " msg=\"Datenbank erfolgreich verbunden!\"\n"},
        {"INFO", " msg=ExecContext "},
        {"INFO", " msg=\"🚀 velund Version 0.7 ("},
        {"INFO", ") startet\" \"a uf Port\"=" + port_ + "\n"},
    };
    for (const auto& [level, part] : entries) {
        size_t at = text.find(part);
        ASSERT_NE(at, std::string::npos) << part << "\nlog:\n" << text;
        // Finds the start of the line holding the match. On the first line rfind gives npos, and
        // npos + 1 wraps to 0.
        size_t lineStart = text.rfind('\n', at) + 1;
        EXPECT_NE(text.substr(lineStart, at - lineStart).find(" level=" + level + " source="), std::string::npos)
            << part;
    }
    // The password with "%" and "@" reaches the database, yet it appears in no log line and in
    // neither output stream.
    EXPECT_EQ(text.find("Ge%heim"), std::string::npos) << text;
    EXPECT_EQ(child.out().find("Ge%heim"), std::string::npos);
    EXPECT_EQ(child.err().find("Ge%heim"), std::string::npos);
}

// Pages and JSON replies may show personal data; after signing out, Back
// must not bring them up from the browser's cache. Static files keep their
// revalidated caching.
TEST_F(Started, PagesAndJsonRepliesAreNeverStored) {
    fs::create_directory(cwd_.path / "log");
    Child child({}, env(), cwd_.path);
    ASSERT_TRUE(child.waitForStdout("auf Port " + port_ + "\n", 60s)) << child.out() << child.err();
    ASSERT_TRUE(waitUntilListening(port_));

    // The session and the rows are written straight into the program's database; the session runs
    // until 2099.
    const std::string session(64, 'c');
    for (const std::string& sql : {
             "INSERT INTO " + database_ +
                 ".users (id, name, email, is_admin) VALUES (1, 'Anna Beispiel', "
                 "'anna@example.org', 1)",
             "INSERT INTO " + database_ + ".events (id, termin, title) VALUES (1, '2031-05-01 18:00', 'Sommerfest')",
             "INSERT INTO " + database_ + ".registrations (event_id, user_id, status) VALUES (1, 1, 'offen')",
             "INSERT INTO " + database_ + ".sessions (session_id, user_id, expires_at) VALUES ('" + session +
                 "', 1, '2099-01-01 00:00')",
         }) {
        auto r = admin_->exec(sql);
        ASSERT_TRUE(r.ok()) << sql << ": " << r.error().text;
    }
    const std::string signedIn =
        "X-Forwarded-For: 203.0.113.9\r\nCookie: session_token_203x0x113x9=" + session + "\r\n";
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";

    struct Case {
        const char* what;
        std::string method, target, headers, body;
        int status;
        std::string contentType, cacheControl;
    };
    // Pages and JSON replies carry "no-store", while the style sheet and a redirect carry no
    // Cache-Control at all. An empty sign-in form gets a 422 JSON reply.
    const Case cases[] = {
        {"sign-in page", "GET", "/login", "", "", 200, "text/html; charset=utf-8", "no-store"},
        {"overview of a signed-in member", "GET", "/", signedIn, "", 200, "text/html; charset=utf-8", "no-store"},
        {"participant list", "GET", "/admin/teilnehmerliste?event_id=1", signedIn, "", 200, "text/html; charset=utf-8",
         "no-store"},
        {"JSON reply of the sign-in form", "POST", "/login", form, "name=&email=", 422, "application/json", "no-store"},
        {"style sheet", "GET", "/static/style.css", "", "", 200, "text/css; charset=utf-8", ""},
        {"redirect without a session", "GET", "/", "", "", 303, "", ""},
    };
    for (const Case& c : cases) {
        HttpReply r = httpRequest(port_, c.method, c.target, c.headers, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.head;
        if (!c.contentType.empty()) {
            EXPECT_EQ(r.header("Content-Type"), c.contentType) << c.what;
        }
        // An empty expected value means the header must be absent, since header() then gives "".
        EXPECT_EQ(r.header("Cache-Control"), c.cacheControl) << c.what << "\n" << r.head;
    }
    EXPECT_NE(httpGet(port_, "/static/style.css").header("ETag"), "") << "static files are revalidated";
    // Kills the program, since how it ends is not tested here.
    child.stop();
}

TEST_F(Started, WithoutLogFolderSaysSoAndServesAnyway) {
    // No log folder exists here; the program still starts and serves, with debug logging.
    Child child({"-loglevel", "debug"}, env(), cwd_.path);
    ASSERT_TRUE(child.waitForStdout("auf Port " + port_ + "\n", 60s)) << child.out() << child.err();
    ASSERT_TRUE(waitUntilListening(port_));
    EXPECT_EQ(httpGet(port_, "/static/style.css").status, 200);
    EXPECT_EQ(child.terminate(SIGINT), 0) << child.out() << child.err();
    // The failed opening of the log file is reported on standard error with a timestamp, as an
    // ERROR carrying the system's error text.
    EXPECT_TRUE(std::regex_search(
        child.err(),
        std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .*ERROR.*Logdatei öffnen.*error=.*No such file or directory)")))
        << child.err();
    EXPECT_FALSE(fs::exists(cwd_.path / "log")) << "the log folder is never created";
}

// SIGTERM and SIGINT end the server in order, with status 0 and the
// German lines that say what happened.
TEST_F(Started, StopSignalsEndTheRunInOrder) {
    fs::create_directory(cwd_.path / "log");
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        // The log file is removed so the checks see only this run's entries; the folder stays.
        fs::remove(cwd_.path / "log" / "app.log");
        Child child({}, env(), cwd_.path);
        ASSERT_TRUE(child.waitForStdout("auf Port " + port_ + "\n", 60s)) << child.out() << child.err();
        ASSERT_TRUE(waitUntilListening(port_));
        // terminate sends the given signal, and both signals must give status 0.
        EXPECT_EQ(child.terminate(sig), 0) << child.out() << child.err();
        EXPECT_NE(child.out().find("Server wird beendet\n"), std::string::npos) << child.out();
        const std::string text = log();
        const char* lines[] = {
            "level=INFO source=",
            " msg=\"Server wird beendet\" Signal=",
            " msg=\"Mails beim Beenden\" \"noch gesendet\"=0 \"nicht gesendet\"=0\n",
            " msg=\"Server beendet\" Status=0\n",
        };
        for (const char* part : lines) EXPECT_NE(text.find(part), std::string::npos) << part << "\nlog:\n" << text;
        // The stop must produce no ERROR entries.
        EXPECT_EQ(text.find("level=ERROR"), std::string::npos) << text;
        // After the end nothing listens on the port, so the request gets no answer and status 0.
        EXPECT_EQ(httpGet(port_, "/static/style.css").status, 0) << "still serving";
    }
}

TEST_F(Started, TakenPortEndsTheRunWithTheErrorInTheLog) {
    fs::create_directory(cwd_.path / "log");
    // The zeroed address binds to every local address on the program's port, so the program's own
    // bind must fail.
    int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(port_)));
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);

    Child child({}, env(), cwd_.path);
    // A taken port ends the run with status 1.
    EXPECT_EQ(child.wait(60s), 1) << child.out() << child.err();
    ::close(blocker);
    // The serving error is written without a call site.
    EXPECT_NE(log().find(" level=INFO source=.:0 msg="), std::string::npos) << log();
}

// The database never answers: ten attempts three seconds apart, then the end.
// This run takes half a minute.
TEST(Program, UnreachableDatabaseEndsAfterTenAttempts) {
    TempDir cwd;
    fs::create_directory(cwd.path / "log");
    Env env = completeEnv();
    // A free port on which nothing listens, so every connection attempt is refused.
    env["APP_MARIADB_PORT"] = freePort();
    env["DB_MARIADB_HOST"] = "127.0.0.1";
    auto start = std::chrono::steady_clock::now();
    Child child({}, env, cwd.path);
    // Allows up to two minutes; the run must take at least 29 seconds.
    ASSERT_EQ(child.wait(120s), 1) << child.out() << child.err();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 29s);

    // Standard output must be the port line, then exactly ten waiting lines numbered 1 to 10, each
    // followed by the error text, and nothing else.
    std::istringstream lines(child.out());
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "AppMariaDBPort= " + env["APP_MARIADB_PORT"]);
    for (int i = 1; i <= 10; ++i) {
        std::getline(lines, line);
        EXPECT_EQ(line.rfind("Warte auf Datenbank... Versuch " + std::to_string(i) + "/10) ", 0), 0u) << line;
        EXPECT_GT(line.size(), std::string("Warte auf Datenbank... Versuch 1/10) ").size()) << "error text";
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;

    const std::string log = readFile(cwd.path / "log" / "app.log");
    // The log shows the same ten attempts, the last one as "10/10", then the ERROR entry, and
    // never the password.
    EXPECT_EQ(countOf(log, " msg=\"Warte auf Datenbank...\" \"Versuch "), 10) << log;
    EXPECT_NE(log.find(" msg=\"Warte auf Datenbank...\" \"Versuch 10/10)\"="), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(" level=ERROR source=[^ ]+ msg=\"Konnte keine Verbindung zur Datenbank herstellen\\.\" error=")))
        << log;
    EXPECT_EQ(log.find("db-geheim"), std::string::npos);
}

}  // namespace
