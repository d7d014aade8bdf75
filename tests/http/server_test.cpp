/*
 * Runs the real server on loopback ports and talks to it with the raw client, so framing, limits,
 * timeouts, keep-alive, caching headers and the orderly stop are checked on the wire. startServer
 * runs serveHttp on a thread with one shared echo router and files its ServerStop in a global test
 * environment, which stops and joins every such server when the program ends. The Server fixture
 * starts one server with short limits per suite; other tests start their own. The global gate lets
 * a test hold the "/wait" handler in the middle of a request and release it.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/router.h"
#include "http/server.h"
#include "raw_client.h"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using coretest::Client;
using coretest::freePort;
using namespace std::chrono_literals;

// Holds the "/wait" handler until a test opens it.
struct Gate {
    // Guards both flags below; the handler and the test wait on changed for each other's flag.
    std::mutex mutex;
    std::condition_variable changed;
    // Set by the handler once it runs, so a test knows the request is in progress.
    bool entered = false;
    // Set by the test to release the handler.
    bool open = false;
} gate;

// Answers with what arrived, so tests can see what the handler saw.
http::Router echoRouter() {
    http::Router router;
    router.handle("/", [](const http::Request& r, http::Response& w) {
        w.setHeader("Content-Type", "text/plain; charset=utf-8");
        w.write("method=" + std::string(r.method()) + " path=" + r.path() + " a=" + r.formValue("a") +
                " body=" + std::to_string(r.body().size()) + " peer=" + r.peer().substr(0, 10));
    });
    // The throw must become a 500 reply rather than end the connection or the server.
    router.handle("/throw", [](const http::Request&, http::Response&) { throw std::runtime_error("kaputt"); });
    router.handle("/sniff", [](const http::Request&, http::Response& w) { w.write("<html><p>x</p></html>"); });
    // Writes nothing, so the reply has an empty body and no Content-Type is guessed.
    router.handle("/nothing", [](const http::Request&, http::Response&) {});
    router.handle("/json", [](const http::Request&, http::Response& w) {
        // Mixed case in the media type must still be recognised as JSON for the no-store rule.
        w.setHeader("Content-Type", "Application/JSON");
        w.write("{}");
    });
    // HTML with an ETag, which the server leaves without Cache-Control.
    router.handle("/etag", [](const http::Request&, http::Response& w) {
        w.setHeader("Content-Type", "text/html; charset=utf-8");
        w.setHeader("ETag", "\"1\"");
        w.write("<p>x</p>");
    });
    router.handle("/own", [](const http::Request&, http::Response& w) {
        w.setHeader("Content-Type", "text/html; charset=utf-8");
        w.setHeader("Cache-Control", "private, max-age=60");
        w.write("<p>x</p>");
    });
    // Waits until the test lets it go: a request in progress.
    router.handle("/wait", [](const http::Request&, http::Response& w) {
        // The handler announces itself before waiting, so the test's wait on entered cannot miss
        // it.
        std::unique_lock lock(gate.mutex);
        gate.entered = true;
        gate.changed.notify_all();
        // Blocks one server thread until the test sets open.
        gate.changed.wait(lock, [] { return gate.open; });
        w.write("gewartet");
    });
    return router;
}

// The servers the tests started; each is stopped in order and its thread
// joined when the test program ends.
class RunningServers : public ::testing::Environment {
public:
    struct Entry {
        http::ServerStop stop;
        std::thread thread;
    };
    // Each Entry lives on the heap, so the reference returned here stays valid when the vector
    // grows; the server thread captures it.
    Entry& add() { return *servers_.emplace_back(std::make_unique<Entry>()); }
    void TearDown() override {
        // Every stop is requested before the first join, so each server is already stopping when
        // its thread is joined.
        for (auto& e : servers_) e->stop.request();
        for (auto& e : servers_) e->thread.join();
        servers_.clear();
    }

private:
    std::vector<std::unique_ptr<Entry>> servers_;
};
// Registered during static initialisation, before any test runs; the test framework takes
// ownership of the environment.
RunningServers* const servers = static_cast<RunningServers*>(::testing::AddGlobalTestEnvironment(new RunningServers));

// Starts serveHttp on a free port in a thread of its own and waits until it
// answers. The server runs until the test program ends.
unsigned short startServer(const http::ServerLimits& limits, const std::string& address = "127.0.0.1") {
    // One router for every server started here; being static, it outlives all server threads,
    // which end only in TearDown.
    static http::Router router = echoRouter();
    // The port is only picked here; serveHttp binds it later on its own thread, so the probe loop
    // below waits until it accepts.
    const unsigned short port = freePort(address);
    auto& entry = servers->add();
    entry.thread = std::thread([port, limits, address, &entry] {
        auto err = http::serveHttp(address, std::to_string(port), router, limits, &entry.stop);
        // serveHttp returning while no stop was requested means it failed to serve, for example
        // because binding failed.
        if (!entry.stop.requested()) ADD_FAILURE() << "serveHttp returned: " << err.text;
    });
    // Up to 200 attempts 25 ms apart, about five seconds; the Client constructor throws while
    // nothing listens yet.
    for (int i = 0; i < 200; ++i) {
        try {
            Client probe(port, address);
            return port;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(25ms);
        }
    }
    ADD_FAILURE() << "server did not start";
    // The port is still returned so later tests fail on their own checks instead of having no port
    // at all.
    return port;
}

// One-second timeouts keep the slow-client tests short. The byte limits are the edges the cases
// probe: a 5000-byte header exceeds 4096 and gets 431, and a 2000-byte body or a 0x800 = 2048-byte
// chunk exceeds 1024 and gets 413.
http::ServerLimits shortLimits() {
    http::ServerLimits limits;
    limits.threads = 4;
    limits.headerTimeoutSeconds = 1;
    limits.bodyTimeoutSeconds = 1;
    limits.idleTimeoutSeconds = 1;
    limits.maxHeaderBytes = 4096;
    limits.maxBodyBytes = 1024;
    return limits;
}

class Server : public ::testing::Test {
protected:
    static void SetUpTestSuite() { port_ = startServer(shortLimits()); }
    static unsigned short port_;
};
unsigned short Server::port_ = 0;

const std::string kGet = "GET / HTTP/1.1\r\nHost: treffen.example\r\n\r\n";

TEST_F(Server, RequestsAndTheirReplies) {
    struct Case {
        const char* what;
        std::string request;
        unsigned status;
        std::string bodyHas;
        bool closed;  // the server ends the connection after the reply
    };
    // Longer than the 4096-byte head limit, used both as a header value and as a target.
    const std::string big(5000, 'x');
    const std::string kChunked = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Around the chunk-line bound, "5;a=" plus 4092 bytes is a 4096-byte line and passes, while
    // 4093 bytes make 4097 and get 400. A 3000-byte trailer passes but a 4030-byte one gets 431,
    // so trailers count against the head limit.
    const Case cases[] = {
        {"plain GET", kGet, 200, "method=GET path=/ ", false},
        {"lower-case method", "get /x HTTP/1.1\r\nHost: h\r\n\r\n", 200, "method=get path=/x", false},
        {"unknown method", "BREW /x HTTP/1.1\r\nHost: h\r\n\r\n", 200, "method=BREW", false},
        {"form body",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 8\r\n\r\na=b+c%21",
         200, "a=b c! body=8", false},
        {"chunked body",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Transfer-Encoding: chunked\r\n\r\n3\r\na=x\r\n0\r\n\r\n",
         200, "a=x body=3", false},
        {"empty Content-Length is absent", "POST /?a=q HTTP/1.1\r\nHost: h\r\nContent-Length: \r\n\r\n", 200,
         "a=q body=0", false},
        {"two empty Content-Lengths", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\nContent-Length:  \r\n\r\n", 200,
         "body=0", false},
        {"absolute-form target", "GET http://other.example/abs?a=1 HTTP/1.1\r\nHost: h\r\n\r\n", 200, "path=/abs a=1",
         false},
        {"leading blank line", "\r\n" + kGet, 200, "path=/", false},
        {"peer address", kGet, 200, "peer=127.0.0.1", false},
        {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 200, "path=/", true},
        {"Connection: close", "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 200, "path=/", true},
        {"handler throws", "GET /throw HTTP/1.1\r\nHost: h\r\n\r\n", 500, "Serverfehler", false},
        {"unclean path", "GET /a/../x HTTP/1.1\r\nHost: h\r\n\r\n", 301, "", false},
        {"Content-Length with Transfer-Encoding",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         400, "Bad Request", true},
        {"Transfer-Encoding before Content-Length",
         "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n", 400,
         "Bad Request", true},
        {"differing Content-Lengths",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400, "", true},
        {"empty and real Content-Length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\nContent-Length: 1\r\n\r\nx",
         400, "", true},
        {"negative Content-Length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400, "", true},
        {"signed Content-Length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +1\r\n\r\nx", 400, "", true},
        {"Content-Length as a list", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1, 1\r\n\r\nx", 400, "", true},
        {"folded header line", "GET / HTTP/1.1\r\nHost: h\r\nX-Gefaltet: a\r\n b\r\n\r\n", 400, "", true},
        {"bad chunk size", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
         400, "", true},
        {"unknown transfer coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 400, "", true},
        {"coding before chunked", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         501, "", true},
        {"head too large", "GET / HTTP/1.1\r\nHost: h\r\nX-Gross: " + big + "\r\n\r\n", 431, "", true},
        {"target too long", "GET /" + big + " HTTP/1.1\r\nHost: h\r\n\r\n", 414, "", true},
        {"body too large", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2000\r\n\r\n", 413, "", true},
        {"chunked body too large",
         "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'y') +
             "\r\n0\r\n\r\n",
         413, "", true},
        {"chunk line of 4 KiB with extensions", kChunked + "5;a=" + std::string(4092, 'b') + "\r\nhallo\r\n0\r\n\r\n",
         200, "body=5", false},
        {"second chunk line of 4 KiB", kChunked + "1\r\nx\r\n4;a=" + std::string(4092, 'b') + "\r\nyyyy\r\n0\r\n\r\n",
         200, "body=5", false},
        {"chunk line over 4 KiB", kChunked + "5;a=" + std::string(4093, 'b') + "\r\nhallo\r\n0\r\n\r\n", 400, "", true},
        {"second chunk line over 4 KiB", kChunked + "1\r\nx\r\n4;a=" + std::string(4093, 'b') + "\r\nyyyy\r\n0\r\n\r\n",
         400, "", true},
        {"chunk size of 5000 zeros", kChunked + std::string(5000, '0') + "5\r\nhallo\r\n0\r\n\r\n", 400, "", true},
        {"last chunk line over 4 KiB", kChunked + "0;a=" + std::string(4093, 'b') + "\r\n\r\n", 400, "", true},
        {"trailer within the head limit",
         kChunked + "3\r\nabc\r\n0\r\nX-Nachspann: " + std::string(3000, 't') + "\r\n\r\n", 200, "body=3", false},
        {"trailer beyond the head limit",
         kChunked + "3\r\nabc\r\n0\r\nX-Nachspann: " + std::string(4030, 't') + "\r\n\r\n", 431, "", true},
        {"trailer far beyond the head limit",
         kChunked + "3\r\nabc\r\n0\r\nX-Nachspann: " + std::string(9000, 't') + "\r\n\r\n", 431, "", true},
        {"invalid method token", "G(T / HTTP/1.1\r\nHost: h\r\n\r\n", 400, "", true},
        {"missing Host", "GET / HTTP/1.1\r\n\r\n", 400, "", true},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "", true},
        {"bad escape in target", "GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400, "", true},
        {"bare line feeds", "GET / HTTP/1.1\nHost: h\n\n", 400, "", true},
        {"space before colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400, "", true},
        {"unsupported version", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505, "", true},
        {"malformed version", "GET / HTTP/one\r\nHost: h\r\n\r\n", 400, "", true},
        {"unknown expectation", "POST / HTTP/1.1\r\nHost: h\r\nExpect: wunder\r\nContent-Length: 1\r\n\r\nx", 417, "",
         true},
    };
    // Each case gets a fresh connection. Every reply must carry exactly one Content-Length and one
    // Date, and error replies other than 500 must be plain text.
    for (const auto& c : cases) {
        Client client(port_);
        client.send(c.request);
        auto reply = client.read();
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->result_int(), c.status) << c.what;
        EXPECT_NE(reply->body().find(c.bodyHas), std::string::npos) << c.what << ": " << reply->body();
        EXPECT_EQ(reply->count(bhttp::field::content_length), 1u) << c.what;
        EXPECT_EQ(reply->count(bhttp::field::date), 1u) << c.what;
        if (c.status >= 400 && c.status != 500) {
            EXPECT_EQ((*reply)[bhttp::field::content_type], "text/plain; charset=utf-8") << c.what;
        }
        if (c.closed) {
            EXPECT_TRUE(client.closedByServer()) << c.what;
        } else {
            // A second request on a kept connection shows that the first request's bytes were
            // consumed exactly, with nothing left to corrupt the next parse.
            client.send(kGet);
            auto next = client.read();
            ASSERT_TRUE(next) << c.what << ": no reply on the kept connection";
            EXPECT_EQ(next->result_int(), 200u) << c.what;
        }
    }
    // After all of that the server still answers new connections.
    Client after(port_);
    after.send(kGet);
    auto reply = after.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 200u);
}

TEST_F(Server, KeepAliveAndPipelining) {
    Client client(port_);
    client.send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\n");
    auto first = client.read();
    ASSERT_TRUE(first);
    EXPECT_NE(first->body().find("path=/1"), std::string::npos);
    EXPECT_TRUE(first->keep_alive());

    // Three requests in one write are answered in order on the same connection.
    client.send(
        "GET /2 HTTP/1.1\r\nHost: h\r\n\r\n"
        "POST /3 HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 3\r\n\r\na=3"
        "GET /4 HTTP/1.1\r\nHost: h\r\n\r\n");
    for (std::string want : {"path=/2 a=", "path=/3 a=3", "path=/4 a="}) {
        auto reply = client.read();
        ASSERT_TRUE(reply) << want;
        EXPECT_NE(reply->body().find(want), std::string::npos) << want << ": " << reply->body();
    }
}

TEST_F(Server, Http10KeepAliveIsHonoured) {
    Client client(port_);
    // HTTP/1.0 keeps the connection only when asked; the second request does not ask, so the
    // server closes after answering it.
    client.send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto first = client.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->version(), 10u);
    EXPECT_TRUE(first->keep_alive());
    client.send("GET /b HTTP/1.0\r\n\r\n");
    auto second = client.read();
    ASSERT_TRUE(second);
    EXPECT_NE(second->body().find("path=/b"), std::string::npos);
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(Server, HeadSendsTheLengthButNoBody) {
    Client client(port_);
    client.send("GET /sniff HTTP/1.1\r\nHost: h\r\n\r\n");
    auto get = client.read();
    ASSERT_TRUE(get);
    client.send("HEAD /sniff HTTP/1.1\r\nHost: h\r\n\r\n");
    // Reading with toHead set tells the parser to expect no body, so the Content-Length here must
    // equal the GET body's size although no body follows.
    auto head = client.read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ((*head)[bhttp::field::content_length], std::to_string(get->body().size()));
    EXPECT_EQ((*head)[bhttp::field::content_type], "text/html; charset=utf-8");
    // Any stray body bytes would be read as the start of this reply.
    client.send("GET /after HTTP/1.1\r\nHost: h\r\n\r\n");
    auto after = client.read();
    ASSERT_TRUE(after);
    EXPECT_NE(after->body().find("path=/after"), std::string::npos);
}

TEST_F(Server, ContentTypeIsGuessedWhenTheHandlerSetsNone) {
    struct Case {
        std::string target, type;
    };
    for (const auto& c : {Case{"/sniff", "text/html; charset=utf-8"}, Case{"/nothing", ""}}) {
        Client client(port_);
        client.send("GET " + c.target + " HTTP/1.1\r\nHost: h\r\n\r\n");
        auto reply = client.read();
        ASSERT_TRUE(reply) << c.target;
        EXPECT_EQ(reply->result_int(), 200u) << c.target;
        // An absent header reads as an empty string, so "/nothing" expects no Content-Type at all.
        EXPECT_EQ((*reply)[bhttp::field::content_type], c.type) << c.target;
    }
}

TEST_F(Server, PagesAndJsonAreNotStoredUnlessTheHandlerDecides) {
    struct Case {
        std::string target, cacheControl;
    };
    const Case cases[] = {
        {"/sniff", "no-store"},           // HTML recognised only by its content
        {"/json", "no-store"},            // media type in any case
        {"/", ""},                        // plain text
        {"/nothing", ""},                 // no body
        {"/etag", ""},                    // a file with a validator
        {"/own", "private, max-age=60"},  // the handler's own choice
    };
    for (const Case& c : cases) {
        // GET and HEAD must get the same Cache-Control, although HEAD carries no body to recognise
        // HTML by.
        for (const char* method : {"GET", "HEAD"}) {
            Client client(port_);
            client.send(std::string(method) + " " + c.target + " HTTP/1.1\r\nHost: h\r\n\r\n");
            auto reply = client.read(std::string(method) == "HEAD");
            ASSERT_TRUE(reply) << method << " " << c.target;
            EXPECT_EQ((*reply)[bhttp::field::cache_control], c.cacheControl) << method << " " << c.target;
        }
    }
}

TEST_F(Server, ExpectContinue) {
    Client client(port_);
    client.send(
        "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 3\r\nExpect: 100-continue\r\n\r\n");
    // The server sends an interim 100 before the body exists; the client sends the body only after
    // reading it.
    auto interim = client.read();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->result_int(), 100u);
    client.send("a=z");
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->body().find("a=z"), std::string::npos);
}

TEST_F(Server, SilentAndSlowClientsAreClosed) {
    struct Case {
        const char* what;
        std::string sent;
    };
    // Blank lines alone do not start a request, so they must not keep the connection open either.
    const Case cases[] = {
        {"sends nothing", ""},
        {"half a head", "GET / HTTP/1.1\r\nHost: h\r\n"},
        {"only blank lines", "\r\n\r\n"},
        {"half a body", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc"},
        {"half a chunked body", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"},
    };
    for (const auto& c : cases) {
        Client client(port_);
        if (!c.sent.empty()) client.send(c.sent);
        // Ten seconds against one-second timeouts leaves room for a slow machine.
        EXPECT_TRUE(client.closedByServer(10s)) << c.what;
    }

    Client idle(port_);
    idle.send(kGet);
    ASSERT_TRUE(idle.read());
    // The idle timeout also applies after a completed request on a kept connection.
    EXPECT_TRUE(idle.closedByServer(10s)) << "idle keep-alive connection";
}

TEST_F(Server, TricklingHeadIsCutOffAtItsDeadline) {
    // One byte at a time keeps every single read short; the deadline covers
    // the whole head, so the server still ends the connection.
    Client client(port_);
    client.send("GET / HTTP/1.1\r\nX-Langsam: ");
    bool cutOff = false;
    for (int i = 0; i < 40 && !cutOff; ++i) {  // at most 8 s, against a 1 s deadline
        std::this_thread::sleep_for(200ms);
        try {
            // A write can still succeed after the server has closed until the peer's reset
            // arrives, so the loop keeps trying until send throws.
            client.send("a");
        } catch (const boost::system::system_error&) {
            cutOff = true;
        }
    }
    EXPECT_TRUE(cutOff);
}

// A chunk-size line that never ends: the server answers once the line is
// over its bound instead of collecting it.
TEST_F(Server, EndlessChunkExtensionsAreAnsweredWith400) {
    Client client(port_);
    client.send("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5;a=");
    const std::string more(64 * 1024, 'b');
    // Up to 512 KiB more; trySend stops the loop once the server has closed, and the 400 it sent
    // before closing can still be read.
    for (int i = 0; i < 8 && client.trySend(more); ++i) {
    }
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 400u);
}

// The orderly stop: a request in progress is answered (and its connection
// closed), an idle connection is closed, no new connection is taken, and
// serveHttp returns.
TEST(ServeHttp, StopsInOrder) {
    http::Router router = echoRouter();
    const unsigned short port = freePort();
    // This server is stopped and joined within the test, so it is not filed with the global
    // servers.
    http::ServerStop stop;
    std::string returned;
    // An idle connection must not end by its own timeout here: its end shows
    // that the stop has reached the connections.
    http::ServerLimits limits = shortLimits();
    limits.idleTimeoutSeconds = 60;
    std::thread server(
        [&] { returned = http::serveHttp("127.0.0.1", std::to_string(port), router, limits, &stop).text; });
    std::unique_ptr<Client> busy;
    for (int i = 0; i < 200 && !busy; ++i) {
        try {
            busy = std::make_unique<Client>(port);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(25ms);
        }
    }
    ASSERT_TRUE(busy);
    // Gets one reply first, so it is a kept-alive connection with nothing in progress when the
    // stop comes.
    Client idle(port);
    idle.send(kGet);
    ASSERT_TRUE(idle.read());

    {
        std::lock_guard lock(gate.mutex);
        // The gate is global, so it is reset before use; open is cleared so the handler blocks.
        gate.entered = gate.open = false;
    }
    busy->send("GET /wait HTTP/1.1\r\nHost: h\r\n\r\n");
    {
        std::unique_lock lock(gate.mutex);
        gate.changed.wait(lock, [] { return gate.entered; });
    }
    // Requested while "/wait" is still held, so the stop meets one busy and one idle connection.
    stop.request();
    EXPECT_TRUE(idle.closedByServer()) << "the idle connection stays open";
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    // Only now can the busy request finish; its reply must announce the close and the connection
    // must end.
    gate.changed.notify_all();
    auto reply = busy->read();
    ASSERT_TRUE(reply) << "the request in progress was not answered";
    EXPECT_EQ(reply->result_int(), 200u);
    EXPECT_EQ(reply->body(), "gewartet");
    EXPECT_FALSE(reply->keep_alive()) << reply->base();
    EXPECT_TRUE(busy->closedByServer());
    server.join();
    EXPECT_EQ(returned, "HTTP-Server beendet");
    // After serveHttp returns nothing listens on the port, so the Client constructor throws.
    EXPECT_THROW(Client late(port), std::exception) << "still accepting";
}

TEST(ServeHttp, AStopRequestedBeforeTheStartEndsItAtOnce) {
    http::Router router;
    http::ServerStop stop;
    stop.request();
    // Default limits and a freshly picked port; the stop is already requested, so serveHttp
    // returns without serving.
    auto err = http::serveHttp("127.0.0.1", std::to_string(freePort()), router, {}, &stop);
    EXPECT_EQ(err.text, "HTTP-Server beendet");
}

TEST(ServerLimits, FurtherConnectionsWaitForAFreeSlot) {
    http::ServerLimits limits;
    limits.threads = 2;
    // Two connection slots; kept-alive connections hold theirs after their reply.
    limits.maxConnections = 2;
    const unsigned short port = startServer(limits);

    auto a = std::make_unique<Client>(port);
    Client b(port);
    for (Client* c : {a.get(), &b}) {
        c->send(kGet);
        ASSERT_TRUE(c->read());
    }
    // Both slots are held by kept-alive connections: the kernel completes
    // the next connection, but the server does not take it up yet.
    Client waiting(port);
    waiting.send(kGet);
    EXPECT_FALSE(waiting.replyWithin(500ms)) << "served beyond the limit";

    // Closing the connection frees its slot, and the queued request is then answered within read's
    // five-second timeout.
    a.reset();  // frees a slot
    auto reply = waiting.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 200u);
}

TEST(ServeHttp, Ipv6PeerInBrackets) {
    try {
        // freePort throws when it cannot use the IPv6 loopback, and the test is skipped.
        freePort("::1");
    } catch (const std::exception&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    const unsigned short port = startServer(shortLimits(), "::1");
    Client client(port, "::1");
    client.send(kGet);
    auto reply = client.read();
    ASSERT_TRUE(reply);
    // An IPv6 peer is written with the address in brackets before the port.
    EXPECT_NE(reply->body().find("peer=[::1]:"), std::string::npos) << reply->body();
}

TEST(ServeHttp, ReturnsAnErrorInsteadOfServing) {
    asio::io_context ioc;
    // Binding to port 0 lets the system pick a port; the acceptor keeps it taken for the whole
    // test.
    tcp::acceptor taken(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::string takenPort = std::to_string(taken.local_endpoint().port());
    http::Router router;
    struct Case {
        std::string address, port, textHas;
    };
    // 99999 is above the largest TCP port, and "abc" and the empty string are not numbers; all
    // three must be refused before any bind.
    const Case cases[] = {
        {"127.0.0.1", takenPort, "bind"},
        {"127.0.0.1", "99999", "invalid port"},
        {"127.0.0.1", "abc", "invalid port"},
        {"127.0.0.1", "", "invalid port"},
    };
    for (const auto& c : cases) {
        // No limits or stop are passed; each case returns an error instead of serving.
        auto err = http::serveHttp(c.address, c.port, router);
        EXPECT_NE(err.text.find(c.textHas), std::string::npos) << c.port << ": " << err.text;
    }
}

}  // namespace
