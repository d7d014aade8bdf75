#include "http/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "http/cache_policy.h"
#include "http/message.h"
#include "http/util.h"
#include "logging/logger.h"

namespace http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace util = http::util;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kWriteTimeout = std::chrono::seconds(60);
// After an error reply the client may still be sending; reading on for a
// moment keeps the closing socket from resetting the reply away.
constexpr auto kLingerTimeout = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 1 << 20;
constexpr size_t kReadChunk = 16 * 1024;
// A chunk-size line with its extensions may be this long; longer: 400.
constexpr size_t kMaxChunkLine = 4096;
// One thread drives every socket; handlers run on the worker pool. The
// socket work of a request is small beside its handler's, and a second I/O
// thread only added wake-ups between the two (measured with perf stat:
// 2 context switches and 8 system calls more per page at one client).
constexpr int kIoThreads = 1;

std::string peerText(const tcp::endpoint& ep) {
    asio::ip::address addr = ep.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped())
        addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
    std::string host = addr.to_string();
    if (addr.is_v6()) host = "[" + host + "]";
    return host + ":" + std::to_string(ep.port());
}

// The end of the request head: the index after its empty line, or npos.
// Bare line feeds end it too, so that the parser, not a timeout, answers a
// client that sends them.
size_t findHeadEnd(std::string_view data, size_t from) {
    for (size_t i = from; i < data.size(); ++i) {
        if (data[i] != '\n') continue;
        if (i + 1 < data.size() && data[i + 1] == '\n') return i + 2;
        if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
    }
    return std::string_view::npos;
}

// Checks on the raw head that the parser does not make, done before it
// parses. An empty Content-Length counts as absent; the parser would refuse
// it, so when every Content-Length line is empty those lines are dropped (a
// mix with a real value stays for the parser to refuse). A Content-Length
// that is not plain digits (a list, a sign) and a folded header line are
// refused: front ends may read such framing differently from this server.
struct HeadCheck {
    bool refused = false;
    std::optional<std::string> rewritten;
};

HeadCheck checkHead(std::string_view head) {
    HeadCheck check;
    std::vector<std::pair<size_t, size_t>> empties;  // [begin, end) of lines to drop
    bool valued = false;
    size_t pos = head.find('\n');
    while (pos != std::string_view::npos && pos + 1 < head.size()) {
        size_t begin = pos + 1;
        size_t end = head.find('\n', begin);
        if (end == std::string_view::npos) break;
        std::string_view line = head.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end;
        if (line.empty()) break;  // the end of the head
        if (line.front() == ' ' || line.front() == '\t') {
            check.refused = true;
            return check;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || !velund::equalsIgnoreCase(line.substr(0, colon), "Content-Length"))
            continue;
        std::string_view value = util::trimBlanks(line.substr(colon + 1));
        if (value.empty()) {
            empties.emplace_back(begin, end + 1);
        } else if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            valued = true;
        } else {
            check.refused = true;
            return check;
        }
    }
    if (empties.empty() || valued) return check;
    std::string out;
    size_t from = 0;
    for (auto [begin, end] : empties) {
        out.append(head.substr(from, begin - from));
        from = end;
    }
    out.append(head.substr(from));
    check.rewritten = std::move(out);
    return check;
}

// Whether the request line ends in a well-formed version other than 1.0 and
// 1.1 (such as HTTP/2.0): the parser refuses it alike with malformed ones,
// but the client deserves to hear that the version is the problem.
bool otherVersion(std::string_view head) {
    size_t eol = head.find("\r\n");
    if (eol == std::string_view::npos || eol < 9) return false;
    std::string_view v = head.substr(eol - 9, 9);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return v.substr(0, 6) == " HTTP/" && digit(v[6]) && v[7] == '.' && digit(v[8]) && v.substr(6) != "1.0" &&
           v.substr(6) != "1.1";
}

struct Shared {
    const Router& router;
    ServerLimits limits;
    asio::thread_pool& workers;
};

class Listener;

// One client connection. Reading, parsing and writing run on the
// connection's strand; the handler runs on the worker pool, and its reply is
// handed back to the strand. Requests are answered one after another, so
// pipelined requests get their replies in order.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<Listener> listener, const Shared& shared, std::string peer)
        : stream_(std::move(socket)), listener_(std::move(listener)), shared_(shared), peer_(std::move(peer)) {}
    ~Connection();

    void start() {
        asio::dispatch(stream_.get_executor(),
                       beast::bind_front_handler(&Connection::awaitRequest, shared_from_this(), true));
    }

    // The server stops: a request in progress is answered, then the
    // connection closes; a connection that waits for a request closes now.
    void stop() {
        // Set at once, not on the strand: a reply about to go out must see it.
        stopping_ = true;
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
            if (self->buffer_.size() == 0 && !self->parser_ && !self->busy_ && !self->closing_) self->stream_.close();
        });
    }

private:
    void awaitRequest(bool first);
    void onIdleRead(error_code ec, size_t n);
    void readHead();
    void scanHead();
    void onHeadRead(error_code ec, size_t n);
    void onHead(size_t headLength);
    void onContinueSent(error_code ec, size_t);
    void readBody();
    void feedBody();
    size_t lastChunkLine() const;
    bool allowLongerFraming(size_t window);
    bool trailerTooLarge(size_t used) const;
    void onBody(error_code ec, size_t n);
    void dispatchRequest();
    void handle(http::BeastRequest& req);
    void send(const std::shared_ptr<http::Response>& res, bool forceClose);
    void onWritten(bool close, error_code ec);
    void reject(unsigned status);
    void rejectLargeHead();
    void closeGracefully();
    void onDrain(error_code ec, size_t n);
    void dropLeadingBlankLines();
    std::string_view buffered() const {
        auto d = buffer_.data();
        return {static_cast<const char*>(d.data()), d.size()};
    }

    beast::tcp_stream stream_;
    std::shared_ptr<Listener> listener_;
    const Shared& shared_;
    const std::string peer_;
    beast::flat_buffer buffer_;
    size_t scanned_ = 0;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    bhttp::response<bhttp::empty_body> continue_{bhttp::status::continue_, 11};
    // Of the request being answered.
    unsigned version_ = 11;
    bool keepAlive_ = false;
    bool head_ = false;
    size_t drained_ = 0;
    std::array<char, 4096> drainBuffer_{};
    std::atomic<bool> stopping_{false};
    bool busy_ = false;     // a request is being handled or answered
    bool closing_ = false;  // the reply is out, the rest of the input is drained
    // Of the chunked body being read.
    size_t headLength_ = 0;
    bool sawChunk_ = false;     // a chunk with data has been parsed
    size_t trailerWindow_ = 0;  // set once the last chunk's trailer has begun
    std::function<void(std::uint64_t, beast::string_view, error_code&)> chunkHeader_ =
        [this](std::uint64_t size, beast::string_view, error_code&) {
            if (size != 0) sawChunk_ = true;
        };
};

class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(asio::io_context& ioc, tcp::acceptor acceptor, const Router& router, const ServerLimits& limits,
             asio::thread_pool& workers)
        : ioc_(ioc),
          acceptor_(std::move(acceptor)),
          retry_(acceptor_.get_executor()),
          shared_{router, limits, workers},
          maxConnections_(std::max<size_t>(1, limits.maxConnections)) {}

    void accept() {
        acceptor_.async_accept(asio::make_strand(ioc_),
                               beast::bind_front_handler(&Listener::onAccept, shared_from_this()));
    }

    // A connection has ended; accepting resumes when it had stopped at the
    // limit. While stopping, the last one to end says so.
    void release(const Connection* c) {
        bool resume = false;
        std::function<void()> allClosed;
        {
            std::lock_guard lock(mutex_);
            --active_;
            live_.erase(c);
            if (stopping_) {
                if (active_ == 0 && !finished_) allClosed = std::move(onAllClosed_);
            } else if (paused_ && active_ < maxConnections_) {
                paused_ = false;
                resume = true;
            }
        }
        if (allClosed) allClosed();
        if (resume) asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
    }

    // Stops accepting and asks every connection to end after the request it
    // is serving; calls allClosed (from any thread) once none is left.
    void stop(std::function<void()> allClosed) {
        asio::dispatch(acceptor_.get_executor(), [self = shared_from_this(), allClosed = std::move(allClosed)] {
            error_code ignored;
            self->acceptor_.close(ignored);
            self->retry_.cancel();
            std::vector<std::shared_ptr<Connection>> open;
            std::function<void()> now;
            {
                std::lock_guard lock(self->mutex_);
                self->stopping_ = true;
                for (auto& [c, weak] : self->live_)
                    if (auto conn = weak.lock()) open.push_back(std::move(conn));
                if (self->active_ == 0)
                    now = allClosed;
                else
                    self->onAllClosed_ = allClosed;
            }
            for (auto& conn : open) conn->stop();
            if (now) now();
        });
    }

    // The server's event loop has ended: from now on nothing is posted to it.
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        onAllClosed_ = nullptr;
    }

    size_t active() {
        std::lock_guard lock(mutex_);
        return active_;
    }

private:
    void onAccept(error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
            // Out of file descriptors and the like: wait a little and retry,
            // longer each time, instead of spinning.
            LOG_ERROR("Verbindung nicht angenommen", "error", ec.message());
            backoff_ = std::min<std::chrono::milliseconds>(
                backoff_.count() ? backoff_ * 2 : std::chrono::milliseconds(5), std::chrono::seconds(1));
            retry_.expires_after(backoff_);
            retry_.async_wait([self = shared_from_this()](error_code e) {
                if (!e) self->accept();
            });
            return;
        }
        backoff_ = std::chrono::milliseconds(0);
        error_code peerError;
        tcp::endpoint peer = socket.remote_endpoint(peerError);
        if (!peerError) {
            socket.set_option(tcp::no_delay(true), peerError);
            auto conn = std::make_shared<Connection>(std::move(socket), shared_from_this(), shared_, peerText(peer));
            {
                std::lock_guard lock(mutex_);
                ++active_;
                live_.emplace(conn.get(), conn);
            }
            conn->start();
        }
        {
            std::lock_guard lock(mutex_);
            if (active_ >= maxConnections_) {
                // Further clients wait in the listen backlog.
                paused_ = true;
                return;
            }
        }
        accept();
    }

    asio::io_context& ioc_;
    tcp::acceptor acceptor_;  // on a strand: accepting, retrying and resuming never overlap
    asio::steady_timer retry_;
    const Shared shared_;
    const size_t maxConnections_;
    std::chrono::milliseconds backoff_{0};
    std::mutex mutex_;
    size_t active_ = 0;
    bool paused_ = false;
    bool stopping_ = false;
    bool finished_ = false;
    std::unordered_map<const Connection*, std::weak_ptr<Connection>> live_;
    std::function<void()> onAllClosed_;
};

Connection::~Connection() { listener_->release(this); }

void Connection::dropLeadingBlankLines() {
    // Some clients send a line break after a request body; it is no request.
    std::string_view data = buffered();
    size_t n = 0;
    while (true) {
        if (data.substr(n, 2) == "\r\n")
            n += 2;
        else if (data.substr(n, 1) == "\n")
            n += 1;
        else
            break;
    }
    if (n) {
        buffer_.consume(n);
        scanned_ = 0;
    }
}

void Connection::awaitRequest(bool first) {
    if (stopping_) return closeGracefully();
    version_ = 11;
    head_ = false;
    keepAlive_ = false;
    dropLeadingBlankLines();
    if (first || buffer_.size() > 0) return readHead();
    // Between requests the client may stay silent for the idle time; the
    // deadline of the head starts with its first byte.
    stream_.expires_after(std::chrono::seconds(shared_.limits.idleTimeoutSeconds));
    stream_.async_read_some(buffer_.prepare(kReadChunk),
                            beast::bind_front_handler(&Connection::onIdleRead, shared_from_this()));
}

void Connection::onIdleRead(error_code ec, size_t n) {
    if (ec) return;  // closed or idle too long: the connection ends
    buffer_.commit(n);
    readHead();
}

void Connection::readHead() {
    stream_.expires_after(std::chrono::seconds(shared_.limits.headerTimeoutSeconds));
    scanned_ = 0;
    scanHead();
}

void Connection::scanHead() {
    dropLeadingBlankLines();
    std::string_view data = buffered();
    const size_t limit = shared_.limits.maxHeaderBytes;
    size_t end = findHeadEnd(data, scanned_);
    if (end != std::string_view::npos) {
        if (end > limit) return rejectLargeHead();
        return onHead(end);
    }
    if (data.size() >= limit) return rejectLargeHead();
    scanned_ = data.size() >= 2 ? data.size() - 2 : 0;
    stream_.async_read_some(buffer_.prepare(kReadChunk),
                            beast::bind_front_handler(&Connection::onHeadRead, shared_from_this()));
}

void Connection::onHeadRead(error_code ec, size_t n) {
    if (ec) return;  // closed, or the head did not arrive in time
    buffer_.commit(n);
    scanHead();
}

void Connection::onHead(size_t headLength) {
    HeadCheck check = checkHead(buffered().substr(0, headLength));
    if (check.refused) return reject(400);
    if (auto& fixed = check.rewritten) {
        std::string rest(buffered().substr(headLength));
        buffer_.consume(buffer_.size());
        headLength = fixed->size();
        auto out = buffer_.prepare(fixed->size() + rest.size());
        auto* p = static_cast<char*>(out.data());
        std::copy(fixed->begin(), fixed->end(), p);
        std::copy(rest.begin(), rest.end(), p + fixed->size());
        buffer_.commit(fixed->size() + rest.size());
    }

    const ServerLimits& limits = shared_.limits;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<size_t>(limits.maxHeaderBytes + 1, UINT32_MAX)));
    parser_->body_limit(limits.maxBodyBytes);
    error_code ec;
    size_t used = parser_->put(asio::buffer(buffer_.data().data(), headLength), ec);
    if (ec == bhttp::error::header_limit) return rejectLargeHead();
    if (ec == bhttp::error::body_limit) return reject(413);
    if (ec == bhttp::error::bad_version && otherVersion(buffered().substr(0, headLength))) return reject(505);
    if (ec || !parser_->is_header_done()) return reject(400);
    buffer_.consume(used);
    headLength_ = used;

    const auto& req = parser_->get();
    version_ = req.version();
    keepAlive_ = req.keep_alive();
    head_ = req.method_string() == "HEAD";
    if (version_ != 10 && version_ != 11) return reject(505);
    const size_t hosts = req.count(bhttp::field::host);
    if (hosts > 1 || (version_ == 11 && hosts == 0)) return reject(400);
    if (!util::parseTarget(req.target())) return reject(400);

    if (req.count(bhttp::field::transfer_encoding)) {
        // Only "chunked" is understood; a body whose end cannot be found
        // reliably is refused (the guard against request smuggling).
        std::string_view te = req[bhttp::field::transfer_encoding];
        if (version_ == 10 || !parser_->chunked()) return reject(400);
        if (!velund::equalsIgnoreCase(util::trimBlanks(te), "chunked")) return reject(501);
    }
    if (req.count(bhttp::field::expect)) {
        if (!velund::equalsIgnoreCase(util::trimBlanks(req[bhttp::field::expect]), "100-continue")) return reject(417);
        if (!parser_->is_done() && version_ == 11) {
            stream_.expires_after(kWriteTimeout);
            return bhttp::async_write(stream_, continue_,
                                      beast::bind_front_handler(&Connection::onContinueSent, shared_from_this()));
        }
    }
    if (parser_->is_done()) return dispatchRequest();
    readBody();
}

void Connection::onContinueSent(error_code ec, size_t) {
    if (ec) return;
    readBody();
}

// The body is read and fed to the parser here rather than by Beast's read,
// which would keep growing the buffer for a chunk-size line or trailer that
// never ends (the parser bounds neither). The parser only ever sees a
// window of the buffered bytes: a chunk-size line must complete within
// kMaxChunkLine, the last chunk's trailer within what is left of the head
// limit. Memory per connection stays at the window plus one read.
void Connection::readBody() {
    stream_.expires_after(std::chrono::seconds(shared_.limits.bodyTimeoutSeconds));
    sawChunk_ = false;
    trailerWindow_ = 0;
    if (parser_->chunked()) parser_->on_chunk_header(chunkHeader_);
    feedBody();
}

// When the buffered bytes that the parser could not use are the start of
// the last chunk and its trailer (its size line is complete within the
// bound, so the parser waits for the trailer's end): the length up to the
// end of that line. Otherwise 0.
size_t Connection::lastChunkLine() const {
    std::string_view data = buffered();
    const size_t lineStart = sawChunk_ ? 2 : 0;  // the CR LF after the previous chunk's data
    size_t eol = data.find('\n', lineStart);
    return eol != std::string_view::npos && eol <= lineStart + kMaxChunkLine + 1 ? eol + 1 : 0;
}

void Connection::feedBody() {
    const bool chunked = parser_->chunked();
    while (buffer_.size() > 0) {
        const size_t cap = !chunked         ? buffer_.size()
                           : trailerWindow_ ? trailerWindow_
                                            : kMaxChunkLine + 2 + (sawChunk_ ? 2 : 0);
        const size_t window = std::min(buffer_.size(), cap);
        error_code ec;
        const size_t used = parser_->put(asio::buffer(buffer_.data().data(), window), ec);
        if (!ec && chunked && parser_->is_done() && trailerTooLarge(used)) return reject(431);
        buffer_.consume(used);
        if (ec == bhttp::error::need_more) {
            if (!chunked || window < cap) break;  // more bytes may complete it
            if (!allowLongerFraming(window)) return;
            continue;
        }
        if (ec == bhttp::error::body_limit) return reject(413);
        // A malformed body (bad chunk sizes and the like) is answered.
        if (ec) return reject(400);
        if (parser_->is_done()) return dispatchRequest();
        if (used == 0) break;
    }
    stream_.async_read_some(buffer_.prepare(kReadChunk),
                            beast::bind_front_handler(&Connection::onBody, shared_from_this()));
}

// The parser needs more than its whole window: a chunk-size line that is too
// long (400), a trailer beyond the head limit (431), or the trailer of the
// last chunk has begun and gets what is left of the head limit as its
// window. Returns false when it has answered.
bool Connection::allowLongerFraming(size_t window) {
    if (trailerWindow_) {
        reject(431);
        return false;
    }
    const size_t line = lastChunkLine();
    if (line == 0) {
        reject(400);
        return false;
    }
    const size_t limit = shared_.limits.maxHeaderBytes;
    trailerWindow_ = line + (limit > headLength_ ? limit - headLength_ : 0);
    // The parser has seen `window` bytes without the trailer's end; a window
    // must never shrink (the parser resumes its search where it stopped).
    if (trailerWindow_ <= window) {
        reject(431);
        return false;
    }
    return true;
}

// Whether the last chunk, just parsed from the first `used` buffered bytes,
// carried a trailer that does not fit into what the head left of its limit.
bool Connection::trailerTooLarge(size_t used) const {
    std::string_view last = buffered().substr(0, used);
    size_t eol = last.find('\n', sawChunk_ ? 2 : 0);
    if (eol == std::string_view::npos) return false;
    return headLength_ + (used - eol - 1) > shared_.limits.maxHeaderBytes;
}

void Connection::onBody(error_code ec, size_t n) {
    // A broken or slow connection simply ends.
    if (ec) return;
    buffer_.commit(n);
    feedBody();
}

void Connection::dispatchRequest() {
    auto req = std::make_shared<http::BeastRequest>(parser_->release());
    parser_.reset();
    busy_ = true;
    asio::post(shared_.workers, [self = shared_from_this(), req] { self->handle(*req); });
}

// The router's answer to one request; a handler that throws is answered
// with 500. The request's log lines go out in one write before the reply.
std::shared_ptr<http::Response> answer(const Router& router, http::BeastRequest& breq, const std::string& peer) {
    logging::Batch logLines;
    auto res = std::make_shared<http::Response>();
    std::string path;
    try {
        http::Request r(std::move(breq), peer);
        path = r.path();
        router.serve(r, *res);
    } catch (const std::exception& e) {
        LOG_ERROR("Anfrage abgebrochen", "path", path, "error", std::string(e.what()));
        *res = http::Response();
        http::error(*res, "Serverfehler", 500);
    } catch (...) {
        LOG_ERROR("Anfrage abgebrochen", "path", path);
        *res = http::Response();
        http::error(*res, "Serverfehler", 500);
    }
    return res;
}

// Runs on a worker thread.
void Connection::handle(http::BeastRequest& breq) {
    auto res = answer(shared_.router, breq, peer_);
    asio::post(stream_.get_executor(), [self = shared_from_this(), res] { self->send(res, false); });
}

void Connection::send(const std::shared_ptr<http::Response>& res, bool forceClose) {
    auto& b = res->beast();
    b.version(version_);
    if (b.find(bhttp::field::date) == b.end()) b.set(bhttp::field::date, http::httpDate(std::time(nullptr)));
    b.erase(bhttp::field::transfer_encoding);
    const unsigned status = b.result_int();
    if (status < 200 || status == 204 || status == 304) {
        b.body().clear();
        b.erase(bhttp::field::content_length);
    } else {
        if (b.find(bhttp::field::content_type) == b.end() && !b.body().empty())
            b.set(bhttp::field::content_type, util::sniffContentType(b.body()));
        if (head_) {
            // No body goes out, but the length it would have.
            if (b.find(bhttp::field::content_length) == b.end())
                b.set(bhttp::field::content_length, std::to_string(b.body().size()));
            b.body().clear();
        } else {
            b.prepare_payload();
        }
    }
    http::applyCachePolicy(b);
    const bool close = forceClose || stopping_ || !keepAlive_ || util::hasToken(b[bhttp::field::connection], "close");
    busy_ = true;
    b.keep_alive(!close);
    stream_.expires_after(kWriteTimeout);
    bhttp::async_write(stream_, b,
                       [self = shared_from_this(), res, close](error_code ec, size_t) { self->onWritten(close, ec); });
}

void Connection::onWritten(bool close, error_code ec) {
    busy_ = false;
    if (ec && ec != bhttp::error::end_of_stream) return;
    if (close || ec) return closeGracefully();
    awaitRequest(false);
}

void Connection::reject(unsigned status) {
    parser_.reset();
    auto res = std::make_shared<http::Response>();
    http::error(*res, std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(status))), status);
    send(res, true);
}

// A head over the limit: when already its request line is, the target is
// what is too long.
void Connection::rejectLargeHead() {
    const std::string_view head = buffered().substr(0, shared_.limits.maxHeaderBytes);
    reject(head.find('\n') == std::string_view::npos ? 414 : 431);
}

void Connection::closeGracefully() {
    closing_ = true;
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;
    stream_.expires_after(kLingerTimeout);
    stream_.async_read_some(asio::buffer(drainBuffer_),
                            beast::bind_front_handler(&Connection::onDrain, shared_from_this()));
}

void Connection::onDrain(error_code ec, size_t n) {
    drained_ += n;
    if (ec || drained_ >= kLingerBytes) return;
    stream_.async_read_some(asio::buffer(drainBuffer_),
                            beast::bind_front_handler(&Connection::onDrain, shared_from_this()));
}

}  // namespace

void ServerStop::request() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    if (hook_) hook_();
}

bool ServerStop::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

void ServerStop::attach(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
    if (requested_) hook_();
}

void ServerStop::detach() {
    std::lock_guard lock(mutex_);
    hook_ = nullptr;
}

velund::Error serveHttp(const std::string& address, const std::string& port, const Router& router,
                        const ServerLimits& limits, ServerStop* stop) {
    const std::string where = "listen tcp " + address + ":" + port + ": ";
    auto portNumber = velund::parsePort(port);
    if (!portNumber) return velund::Error(where + "invalid port");

    asio::io_context ioc(kIoThreads);
    error_code ec;
    asio::ip::address ip = asio::ip::address_v4::any();
    if (!address.empty()) {
        ip = asio::ip::make_address(address, ec);
        if (ec) {
            tcp::resolver resolver(ioc);
            auto results = resolver.resolve(address, port, ec);
            if (ec || results.empty()) return velund::Error(where + (ec ? ec.message() : "no such host"));
            ip = results.begin()->endpoint().address();
        }
    }
    const tcp::endpoint endpoint(ip, *portNumber);
    tcp::acceptor acceptor(asio::make_strand(ioc));
    if (acceptor.open(endpoint.protocol(), ec)) return velund::Error(where + "socket: " + ec.message());
    if (acceptor.set_option(asio::socket_base::reuse_address(true), ec))
        return velund::Error(where + "setsockopt: " + ec.message());
    if (acceptor.bind(endpoint, ec)) return velund::Error(where + "bind: " + ec.message());
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec))
        return velund::Error(where + "listen: " + ec.message());

    asio::thread_pool workers(std::max<size_t>(1, limits.threads));
    auto listener = std::make_shared<Listener>(ioc, std::move(acceptor), router, limits, workers);
    listener->accept();

    auto work = asio::make_work_guard(ioc);

    // The orderly stop, on the I/O thread: no new connections, the requests
    // in progress get up to stopSeconds, then the loop ends.
    asio::steady_timer deadline(ioc);
    bool stopping = false;
    auto beginStop = [&] {
        if (stopping) return;
        stopping = true;
        LOG_INFO("HTTP-Server nimmt keine Verbindungen mehr an", "offene Verbindungen",
                 static_cast<int64_t>(listener->active()));
        work.reset();
        deadline.expires_after(std::chrono::seconds(limits.stopSeconds));
        deadline.async_wait([&](error_code e) {
            if (e) return;
            LOG_ERROR("Anfragen beim Beenden nicht abgeschlossen", "offene Verbindungen",
                      static_cast<int64_t>(listener->active()));
            ioc.stop();
        });
        listener->stop([&ioc, &deadline] { asio::post(ioc, [&deadline] { deadline.cancel(); }); });
    };
    if (stop) stop->attach([&ioc, &beginStop] { asio::post(ioc, [&beginStop] { beginStop(); }); });
    auto run = [&ioc] {
        while (true) {
            try {
                ioc.run();
                return;
            } catch (const std::exception& e) {
                LOG_ERROR("Fehler im HTTP-Server", "error", std::string(e.what()));
            }
        }
    };
    std::vector<std::thread> io;
    for (int i = 1; i < kIoThreads; ++i) io.emplace_back(run);
    run();
    for (auto& t : io) t.join();
    if (stop) stop->detach();
    // Handlers still running after the deadline finish; their replies go
    // nowhere.
    workers.join();
    listener->finish();
    return velund::Error("HTTP-Server beendet");
}

}  // namespace http
