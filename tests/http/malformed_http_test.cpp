// Malformed and unusual requests on raw sockets against the HTTP server with
// the real route table and the production limits. Each case checks the
// status, whether the connection is closed where the request leaves the
// stream in doubt (or kept where it does not), and that a new connection is
// served afterwards. The count of passed cases is printed as a figure.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/routes.h"
#include "context/app.h"
#include "http/router.h"
#include "http/server.h"
#include "logging/logger.h"
#include "mail/mail.h"
#include "raw_client.h"
#include "support/handler_env.h"

namespace {

using coretest::Client;
using namespace std::chrono_literals;

// The server, database, mail queue and router are static, so every test of the suite shares one
// running server.
class MalformedHttp : public ::testing::Test {
protected:
    static inline testsupport::TestDatabase* db_ = nullptr;
    static inline context::App* app_ = nullptr;
    static inline mail::MailQueue* queue_ = nullptr;
    static inline http::Router* router_ = nullptr;
    static inline unsigned short port_ = 0;

    // One server for the whole program, with the limits of production.
    static void SetUpTestSuite() {
        // Relative paths used by the server are resolved from the source tree.
        std::filesystem::current_path(VELUND_SOURCE_DIR);
        // The handlers' log entries are of no interest here.
        logging::setDefault(
            std::make_unique<logging::Logger>(::open("/dev/null", O_WRONLY | O_CLOEXEC), logging::Level::Info, true));
        db_ = new testsupport::TestDatabase();
        queue_ = new mail::MailQueue(1);
        app_ = new context::App();
        app_->settings.AppDummymail = "ohne-adresse@mail.invalid";
        testsupport::connectApp(*app_, db_->pool(), *queue_);
        router_ = new http::Router();
        app::registerRoutes(*router_, *app_);
        port_ = coretest::freePort();
        stop_ = new http::ServerStop();
        // serveHttp runs until it returns. A return without a stop request counts as a failure.
        thread_ = new std::thread([] {
            auto err = http::serveHttp("127.0.0.1", std::to_string(port_), *router_, {}, stop_);
            if (!stop_->requested()) ADD_FAILURE() << "serveHttp returned: " << err.text;
        });
        // The server is polled up to 200 times at 25 ms, about five seconds in all. A Client that
        // cannot connect throws, and the loop tries again.
        for (int i = 0; i < 200; ++i) {
            try {
                Client probe(port_);
                return;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(25ms);
            }
        }
        FAIL() << "the server did not start";
    }
    // Stopped in order; what the server used stays alive until the program
    // ends.
    static void TearDownTestSuite() {
        // The order is stop, join, then drain the mail queue. The objects are never deleted, so
        // nothing the server thread used is freed under it.
        stop_->request();
        thread_->join();
        queue_->drain();
    }
    static inline http::ServerStop* stop_ = nullptr;
    static inline std::thread* thread_ = nullptr;
};

// A well-formed request that must get 200. It serves as a probe on kept and fresh connections.
const std::string kLoginPage = "GET /login HTTP/1.1\r\nHost: portal.test\r\n\r\n";

// One malformed or unusual request with the replies the server must send. body is sent only after
// the first reply, as with an interim 100.
struct Case {
    const char* what;
    std::string request;
    std::vector<unsigned> statuses;  // in order; more than one for pipelining or an interim 100
    bool closed;                     // the server must end the connection after the last reply
    std::string body = "";           // sent after the first (interim) reply
};

// Everything that went wrong with one case, empty when it passed.
std::string run(unsigned short port, const Case& c) {
    // Each problem is appended as a short phrase, so an empty string means the case passed.
    std::string problems;
    {
        // The client lives in this block, so its connection is gone before the fresh one below is
        // opened.
        Client client(port);
        // The server may close before a request it refuses is written whole.
        client.trySend(c.request);
        // Replies are read in order. Reading stops at the first missing reply, since later ones
        // cannot arrive.
        for (size_t i = 0; i < c.statuses.size(); ++i) {
            auto reply = client.read(false, 10s);
            if (!reply) {
                problems += " no reply " + std::to_string(i + 1) + ";";
                break;
            }
            if (reply->result_int() != c.statuses[i])
                problems += " status " + std::to_string(reply->result_int()) + " instead of " +
                            std::to_string(c.statuses[i]) + ";";
            // The body goes out only after the first reply. For "Expect: 100-continue" the 100
            // must come before it, and the 422 after it.
            if (i == 0 && !c.body.empty()) client.trySend(c.body);
        }
        // The connection checks run only when every status matched.
        if (problems.empty()) {
            if (c.closed) {
                if (!client.closedByServer()) problems += " connection not closed;";
            } else {
                // A kept connection must be usable for the next request.
                auto next = client.trySend(kLoginPage) ? client.read(false, 10s) : std::nullopt;
                if (!next || next->result_int() != 200) problems += " kept connection not usable;";
            }
        }
    }
    // A fresh connection is checked even after a failed case, so a case that leaves the server
    // stuck is also reported.
    Client fresh(port);
    fresh.trySend(kLoginPage);
    auto reply = fresh.read(false, 10s);
    if (!reply || reply->result_int() != 200) problems += " next connection not answered;";
    return problems;
}

TEST_F(MalformedHttp, EachCaseIsAnsweredAsItMustBe) {
    const std::string host = "Host: portal.test\r\n";
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    // 70 KiB of text, used both for an oversized header line (431) and for an oversized target
    // (414).
    const std::string huge(70 * 1024, 'x');
    const std::vector<Case> cases = {
        {"well-formed GET", kLoginPage, {200}, false},
        {"Content-Length with Transfer-Encoding",
         "POST /login HTTP/1.1\r\n" + host + form + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         {400},
         true},
        {"Transfer-Encoding before Content-Length",
         "POST /login HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n0\r\n\r\n",
         {400},
         true},
        {"two different Content-Lengths",
         "POST /login HTTP/1.1\r\n" + host + form + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nname",
         {400},
         true},
        {"Content-Length as a list",
         "POST /login HTTP/1.1\r\n" + host + form + "Content-Length: 4, 4\r\n\r\nname",
         {400},
         true},
        {"empty Content-Length counts as absent",
         "POST /login HTTP/1.1\r\n" + host + form + "Content-Length:\r\n\r\n",
         {422},
         false},
        {"signed Content-Length",
         "POST /login HTTP/1.1\r\n" + host + form + "Content-Length: +4\r\n\r\nname",
         {400},
         true},
        {"chunk size not hexadecimal",
         "POST /login HTTP/1.1\r\n" + host + form + "Transfer-Encoding: chunked\r\n\r\nzz\r\nname\r\n0\r\n\r\n",
         {400},
         true},
        {"chunk size overflowing",
         "POST /login HTTP/1.1\r\n" + host + form +
             "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffffff1\r\nname\r\n0\r\n\r\n",
         {400},
         true},
        {"chunk longer than its size",
         "POST /login HTTP/1.1\r\n" + host + form + "Transfer-Encoding: chunked\r\n\r\n2\r\nname\r\n0\r\n\r\n",
         {400},
         true},
        {"head too large", "GET /login HTTP/1.1\r\n" + host + "X-Gross: " + huge + "\r\n\r\n", {431}, true},
        {"target too long", "GET /login?" + huge + " HTTP/1.1\r\n" + host + "\r\n", {414}, true},
        {"body too large by its length",
         "POST /login HTTP/1.1\r\n" + host + form + "Content-Length: 2000000\r\n\r\n",
         {413},
         true},
        {"chunked body too large",
         "POST /login HTTP/1.1\r\n" + host + form + "Transfer-Encoding: chunked\r\n\r\n200000\r\n" +
             std::string(1000, 'y'),
         {413},
         true},
        {"bare line feeds", "GET /login HTTP/1.1\n" + std::string("Host: portal.test\n\n"), {400}, true},
        {"invalid method token", "GE(T /login HTTP/1.1\r\n" + host + "\r\n", {400}, true},
        {"absolute-form target", "GET http://portal.test/login HTTP/1.1\r\n" + host + "\r\n", {200}, false},
        {"HTTP/1.0 without Host", "GET /login HTTP/1.0\r\n\r\n", {200}, true},
        {"pipelined requests",
         kLoginPage + "POST /login HTTP/1.1\r\n" + host + form + "Content-Length: 6\r\n\r\nname=x" +
             "GET /static/style.css HTTP/1.1\r\n" + host + "\r\n",
         {200, 422, 200},
         false},
        {"HTTP/1.1 without Host", "GET /login HTTP/1.1\r\n\r\n", {400}, true},
        {"two Host headers", "GET /login HTTP/1.1\r\n" + host + host + "\r\n", {400}, true},
        {"folded header line", "GET /login HTTP/1.1\r\n" + host + "X-Gefaltet: a\r\n b\r\n\r\n", {400}, true},
        {"NUL in a header", "GET /login HTTP/1.1\r\n" + host + std::string("X-Null: a\0b\r\n\r\n", 15), {400}, true},
        {"space before the colon", "GET /login HTTP/1.1\r\nHost : portal.test\r\n\r\n", {400}, true},
        {"HTTP/2 preface", std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"), {505}, true},
        {"unknown transfer coding",
         "POST /login HTTP/1.1\r\n" + host + form + "Transfer-Encoding: gzip\r\n\r\nname",
         {400},
         true},
        {"transfer coding before chunked",
         "POST /login HTTP/1.1\r\n" + host + form + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         {501},
         true},
        {"bad escape in the target", "GET /login%zz HTTP/1.1\r\n" + host + "\r\n", {400}, true},
        {"Expect: 100-continue",
         "POST /login HTTP/1.1\r\n" + host + form + "Content-Length: 6\r\nExpect: 100-continue\r\n\r\n",
         {100, 422},
         false,
         "name=x"},
        {"Expect: 100-continue with too large a body",
         "POST /login HTTP/1.1\r\n" + host + form + "Content-Length: 2000000\r\nExpect: 100-continue\r\n\r\n",
         {413},
         true},
        {"unknown expectation",
         "POST /login HTTP/1.1\r\n" + host + form + "Expect: wunder\r\nContent-Length: 6\r\n\r\nname=x",
         {417},
         true},
    };
    // Failing cases do not stop the loop, so the printed count covers every case.
    size_t passed = 0;
    for (const Case& c : cases) {
        const std::string problems = run(port_, c);
        EXPECT_EQ(problems, "") << c.what;
        passed += problems.empty();
    }
    std::cout << "malformed HTTP: " << passed << " of " << cases.size() << " cases passed\n";
}

}  // namespace
