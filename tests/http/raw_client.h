#pragma once
// A raw HTTP client for the server tests: bytes go out exactly as given and
// replies are parsed with Beast.

#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/free_port.h"

namespace coretest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Reply = bhttp::response<bhttp::string_body>;
using namespace std::chrono_literals;

using testsupport::freePort;

// A client on a real loopback socket. Every wait has a deadline, so a server
// that never answers fails the test instead of hanging it.
class Client {
public:
    explicit Client(unsigned short port, const std::string& address = "127.0.0.1") : stream_(ioc_) {
        stream_.expires_after(5s);
        stream_.connect(tcp::endpoint(asio::ip::make_address(address), port));
    }

    // Whether all bytes were written; the server may have closed already.
    bool trySend(std::string_view bytes) {
        boost::system::error_code ec;
        asio::write(stream_.socket(), asio::buffer(bytes), ec);
        return !ec;
    }

    void send(std::string_view bytes) { asio::write(stream_.socket(), asio::buffer(bytes)); }

    // The next reply, or nullopt when the connection ended or nothing came.
    std::optional<Reply> read(bool toHead = false, std::chrono::seconds timeout = 5s) {
        bhttp::response_parser<bhttp::string_body> parser;
        parser.skip(toHead);
        parser.body_limit(boost::none);
        boost::system::error_code result;
        stream_.expires_after(timeout);
        bhttp::async_read(stream_, buffer_, parser, [&](boost::system::error_code ec, size_t) { result = ec; });
        ioc_.restart();
        ioc_.run();
        if (result) return std::nullopt;
        return parser.release();
    }

    // Whether the server closes the connection (without sending anything
    // more) before the timeout.
    bool closedByServer(std::chrono::seconds timeout = 5s) {
        char byte;
        boost::system::error_code result;
        size_t got = 0;
        if (buffer_.size() > 0) return false;
        stream_.expires_after(timeout);
        stream_.async_read_some(asio::buffer(&byte, 1), [&](boost::system::error_code ec, size_t n) {
            result = ec;
            got = n;
        });
        ioc_.restart();
        ioc_.run();
        return got == 0 && (result == asio::error::eof || result == asio::error::connection_reset);
    }

    // Whether reply bytes arrive within the time, leaving them unread.
    bool replyWithin(std::chrono::milliseconds timeout) {
        pollfd p{stream_.socket().native_handle(), POLLIN, 0};
        return buffer_.size() > 0 || ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
    }

private:
    asio::io_context ioc_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
};

}  // namespace coretest
