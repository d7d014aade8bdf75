// One SMTP dialogue per mail: greeting, EHLO, STARTTLS with certificate and
// host-name verification, EHLO, AUTH PLAIN, MAIL FROM, RCPT TO, DATA, QUIT.
// Every step runs on a private io_context under a deadline, so a silent or
// slow server costs the caller at most one step time per step.

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "mail/mail.h"
#include "mail/smtp_detail.h"

namespace mail {

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using velund::Error;
using velund::MaybeError;
using velund::Result;

constexpr size_t kMaxLine = 64 * 1024;  // a longer reply line is an attack
constexpr size_t kMaxReplyLines = 1000;

struct Reply {
    int code = 0;
    std::vector<std::string> lines;  // text after "250-" / "250 "

    // As mail clients show a refusal: "550 5.1.1 Mailbox unavailable".
    Error error() const {
        std::string text = std::to_string(code);
        for (size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? " " : "\n") + lines[i];
        return Error(text);
    }
};

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool isIpAddress(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

class SmtpSession {
public:
    explicit SmtpSession(const MailConfig& config)
        : config_(config),
          step_(std::chrono::seconds(config.stepTimeoutSeconds > 0 ? config.stepTimeoutSeconds : 30)),
          tlsContext_(ssl::context::tls_client),
          stream_(io_, tlsContext_),
          resolver_(io_) {}

    MaybeError connect();
    // EHLO, or HELO for a server that refuses EHLO; learns the extensions.
    MaybeError hello();
    MaybeError startTls();
    MaybeError authenticate();
    MaybeError mailFrom();
    MaybeError rcptTo(const std::string& to);
    MaybeError data(const std::string& message);
    void quit();
    // After a refused command the dialogue is ended politely; after a broken
    // connection or a time-out there is nobody left to talk to.
    void abandon() {
        if (usable_) quit();
    }

private:
    // Runs one asynchronous operation until it completes or the current
    // step's deadline passes; then the socket is closed, which aborts it.
    // A name lookup runs in the system resolver and cannot be aborted: a
    // timed-out lookup still ends only when the resolver gives up.
    template <class Start>
    error_code run(Start start) {
        std::optional<error_code> result;
        start([&result](const error_code& ec, auto&&...) { result = ec; });
        io_.restart();
        io_.run_until(deadline_);
        if (!result) {
            error_code ignored;
            resolver_.cancel();
            stream_.lowest_layer().close(ignored);
            io_.restart();
            io_.run();
            usable_ = false;
            return asio::error::timed_out;
        }
        if (*result) usable_ = false;
        return *result;
    }

    void beginStep() { deadline_ = std::chrono::steady_clock::now() + step_; }

    static Error ioError(const error_code& ec) {
        if (ec == asio::error::timed_out) return Error("i/o timeout");
        return Error(ec.message());
    }

    MaybeError write(const std::string& bytes);
    Result<std::string> readLine();
    Result<Reply> readReply();
    // One command and its reply within one step time; a reply whose code is
    // not accepted by `ok` is returned as an error.
    Result<Reply> command(const std::string& line, bool (*ok)(int));

    const MailConfig& config_;
    std::chrono::steady_clock::duration step_;
    std::chrono::steady_clock::time_point deadline_;
    asio::io_context io_;
    ssl::context tlsContext_;
    ssl::stream<tcp::socket> stream_;
    tcp::resolver resolver_;
    bool tls_ = false;
    bool usable_ = true;
    std::string input_;
    std::map<std::string, std::string> extensions_;  // from the last EHLO reply
};

bool is2xx(int code) { return code / 100 == 2; }
bool is220(int code) { return code == 220; }
bool is235(int code) { return code == 235; }
bool is354(int code) { return code == 354; }

MaybeError SmtpSession::write(const std::string& bytes) {
    error_code ec = run([&](auto handler) {
        if (tls_)
            asio::async_write(stream_, asio::buffer(bytes), handler);
        else
            asio::async_write(stream_.next_layer(), asio::buffer(bytes), handler);
    });
    if (ec) return ioError(ec);
    return std::nullopt;
}

Result<std::string> SmtpSession::readLine() {
    size_t length = 0;
    error_code ec = run([&](auto handler) {
        auto buffer = asio::dynamic_buffer(input_, kMaxLine);
        auto done = [handler, &length](const error_code& e, size_t n) mutable {
            length = n;
            handler(e);
        };
        if (tls_)
            asio::async_read_until(stream_, buffer, '\n', done);
        else
            asio::async_read_until(stream_.next_layer(), buffer, '\n', done);
    });
    if (ec) return ioError(ec);
    std::string line = input_.substr(0, length - 1);
    input_.erase(0, length);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

Result<Reply> SmtpSession::readReply() {
    Reply reply;
    for (;;) {
        auto line = readLine();
        if (!line) return line.error();
        const std::string& l = *line;
        const bool wellFormed =
            l.size() >= 3 && isdigit(static_cast<unsigned char>(l[0])) && isdigit(static_cast<unsigned char>(l[1])) &&
            isdigit(static_cast<unsigned char>(l[2])) && (l.size() == 3 || l[3] == ' ' || l[3] == '-');
        if (!wellFormed) {
            usable_ = false;
            return Error("invalid reply from server: " + l.substr(0, 200));
        }
        const int code = std::stoi(l.substr(0, 3));
        if (reply.lines.empty())
            reply.code = code;
        else if (code != reply.code) {
            usable_ = false;
            return Error("invalid multi-line reply from server: " + l.substr(0, 200));
        }
        reply.lines.push_back(l.size() > 4 ? l.substr(4) : "");
        if (l.size() == 3 || l[3] == ' ') return reply;
        if (reply.lines.size() >= kMaxReplyLines) {
            usable_ = false;
            return Error("reply from server too long");
        }
    }
}

Result<Reply> SmtpSession::command(const std::string& line, bool (*ok)(int)) {
    beginStep();
    if (auto err = write(line + "\r\n")) return *err;
    auto reply = readReply();
    if (!reply) return reply.error();
    if (!ok(reply->code)) return reply->error();
    return reply;
}

MaybeError SmtpSession::connect() {
    beginStep();
    tcp::resolver::results_type endpoints;
    error_code ec = run([&](auto handler) {
        resolver_.async_resolve(config_.host, config_.port,
                                [handler, &endpoints](const error_code& e, tcp::resolver::results_type r) mutable {
                                    endpoints = std::move(r);
                                    handler(e);
                                });
    });
    if (ec) return Error("dial tcp: lookup " + config_.host + ": " + ioError(ec).text);
    ec = run([&](auto handler) { asio::async_connect(stream_.next_layer(), endpoints, handler); });
    if (ec) return Error("dial tcp " + config_.host + ":" + config_.port + ": " + ioError(ec).text);
    beginStep();
    auto greeting = readReply();
    if (!greeting) return greeting.error();
    if (greeting->code != 220) return greeting->error();
    return std::nullopt;
}

MaybeError SmtpSession::hello() {
    auto reply = command("EHLO localhost", is2xx);
    if (!reply) {
        // An old server that knows no EHLO; a broken connection stays broken.
        if (!usable_) return reply.error();
        auto helo = command("HELO localhost", is2xx);
        if (!helo) return helo.error();
        extensions_.clear();
        return std::nullopt;
    }
    extensions_.clear();
    for (size_t i = 1; i < reply->lines.size(); ++i) {
        const std::string& l = reply->lines[i];
        // "AUTH=PLAIN" is how some old servers wrote "AUTH PLAIN".
        const size_t blank = l.find_first_of(" =");
        std::string keyword = l.substr(0, blank);
        for (char& c : keyword) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        extensions_[keyword] = blank == std::string::npos ? "" : l.substr(blank + 1);
    }
    return std::nullopt;
}

MaybeError SmtpSession::startTls() {
    if (!extensions_.contains("STARTTLS")) return Error("server does not offer STARTTLS");
    auto reply = command("STARTTLS", is220);
    if (!reply) return reply.error();
    // Anything the server sent beyond its reply was sent before encryption
    // and must not be read as if it came over TLS.
    if (!input_.empty()) {
        usable_ = false;
        return Error("server sent data ahead of the TLS handshake");
    }

    // The roots are loaded for each mail, so a changed trust store (or
    // SSL_CERT_FILE / SSL_CERT_DIR) counts from the next mail on.
    error_code ec;
    tlsContext_.set_default_verify_paths(ec);
    if (ec) return Error("tls: no trusted certificates: " + ec.message());
    SSL* ssl = stream_.native_handle();
    SSL_set_min_proto_version(ssl, TLS1_2_VERSION);
    stream_.set_verify_mode(ssl::verify_peer);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (isIpAddress(config_.host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, config_.host.c_str()) != 1)
            return Error("tls: cannot verify address " + config_.host);
    } else {
        if (SSL_set1_host(ssl, config_.host.c_str()) != 1) return Error("tls: cannot verify host " + config_.host);
        SSL_set_tlsext_host_name(ssl, config_.host.c_str());
    }

    beginStep();
    ec = run([&](auto handler) { stream_.async_handshake(ssl::stream_base::client, handler); });
    if (ec) {
        std::string text = "tls: " + ioError(ec).text;
        const long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) text += ": " + std::string(X509_verify_cert_error_string(verify));
        usable_ = false;
        return Error(text);
    }
    tls_ = true;
    return hello();
}

MaybeError SmtpSession::authenticate() {
    // The credentials go only to the server whose certificate matched
    // SMTP_HOST, never over a plain connection.
    if (!tls_) return Error("refusing to send credentials without TLS");
    if (!extensions_.contains("AUTH")) return Error("server does not offer AUTH");
    const std::string credentials = std::string(1, '\0') + config_.from + '\0' + config_.password;
    auto reply = command("AUTH PLAIN " + detail::base64(credentials), is235);
    if (!reply) return reply.error();
    return std::nullopt;
}

MaybeError SmtpSession::mailFrom() {
    if (hasLineBreak(config_.from)) return Error("sender address contains a line break");
    std::string line = "MAIL FROM:<" + config_.from + ">";
    if (extensions_.contains("8BITMIME")) line += " BODY=8BITMIME";
    if (extensions_.contains("SMTPUTF8")) line += " SMTPUTF8";
    auto reply = command(line, is2xx);
    if (!reply) return reply.error();
    return std::nullopt;
}

MaybeError SmtpSession::rcptTo(const std::string& to) {
    if (hasLineBreak(to)) return Error("recipient address contains a line break");
    auto reply = command("RCPT TO:<" + to + ">", is2xx);
    if (!reply) return reply.error();
    return std::nullopt;
}

MaybeError SmtpSession::data(const std::string& message) {
    auto go = command("DATA", is354);
    if (!go) return go.error();
    beginStep();
    if (auto err = write(detail::encodeData(message))) return err;
    auto reply = readReply();
    if (!reply) return reply.error();
    if (!is2xx(reply->code)) return reply->error();
    return std::nullopt;
}

void SmtpSession::quit() {
    // The mail is handed over or given up; the answer changes nothing.
    (void)command("QUIT", is2xx);
    error_code ignored;
    stream_.lowest_layer().close(ignored);
}

}  // namespace

velund::MaybeError sendUserMail(const MailConfig& config, const std::string& to, const std::string& betreff,
                                const std::string& inhalt) {
    if (config.from == "Default" || to == "Default") {
        LOG_INFO("Testbetreib - kein E-Mail-Versand", "from", config.from, "to", to, "AppDummymail", config.dummy);
        return std::nullopt;
    }
    LOG_DEBUG("sendUserMail an", to, betreff, " wird gestartet");
    auto stamp = newStamp(config, std::time(nullptr));
    if (!stamp) {
        LOG_ERROR("Nachricht konnte nicht erstellt werden", stamp.error());
        return stamp.error();
    }
    const std::string message = buildMessage(config, to, betreff, inhalt, *stamp);
    // The dialogue may take long; what the request has logged so far should
    // not wait for it.
    logging::Batch::flush();

    SmtpSession smtp(config);
    if (auto err = smtp.connect()) {
        LOG_ERROR("sendUserMail:", to, "Host konnte nicht erreicht werden:", *err);
        smtp.abandon();
        return err;
    }
    MaybeError err = smtp.hello();
    if (!err) err = smtp.startTls();
    if (err) {
        LOG_ERROR("StartTLS schlug fehl", *err);
        smtp.abandon();
        return err;
    }
    if ((err = smtp.authenticate())) {
        LOG_ERROR("Anmeldung beim Mail-Host schlug fehl", *err);
        smtp.abandon();
        return err;
    }
    if ((err = smtp.mailFrom())) {
        LOG_ERROR("Absenderadresse ungültig", *err);
        smtp.abandon();
        return err;
    }
    if ((err = smtp.rcptTo(to))) {
        LOG_ERROR("Empfänger ungültig:", *err);
        LOG_ERROR("Email-Adresse", "to", to);
        smtp.abandon();
        return Error("Ungültige E-Mail-Adresse:\n\n" + to + "\n\n " + err->text, *err);
    }
    if ((err = smtp.data(message))) {
        // Without this the mail would be lost without anyone knowing.
        LOG_ERROR("Nachricht wurde nicht angenommen", *err);
        smtp.abandon();
        return err;
    }
    smtp.quit();
    return std::nullopt;
}

}  // namespace mail
