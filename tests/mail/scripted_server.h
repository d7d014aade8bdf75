#pragma once
// A one-connection SMTP server on 127.0.0.1 that answers as its script says
// and records what the client sent: the cases a well-behaved test server
// cannot show (a refused DATA command, a server that never greets, AUTH
// offered without STARTTLS, a QUIT left unanswered) and the exact bytes of
// the dialogue. For TLS it uses the certificate of the test SMTP server,
// found beside the CA that SSL_CERT_FILE names.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mailtest {

struct ServerScript {
    bool greet = true;  // false: accept and stay silent
    std::string greeting = "220 scripted ESMTP";
    std::string ehloReply;  // when set, the answer to every EHLO
    bool offerStartTls = true;
    std::string startTlsReply = "220 2.0.0 Ready to start TLS";
    bool offerBodyParams = true;  // 8BITMIME and SMTPUTF8, after STARTTLS
    std::string dataReply = "354 End data with <CR><LF>.<CR><LF>";
    std::string endOfDataReply = "250 2.0.0 Ok: queued";
    bool answerQuit = true;  // false: close the connection without a reply
};

class ScriptedServer {
public:
    explicit ScriptedServer(ServerScript script) : script_(std::move(script)) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listenFd_, 1) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("scripted server: cannot listen");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~ScriptedServer() { finish(); }

    std::string port() const { return std::to_string(port_); }

    // Waits until the client has gone, then tells what it sent: one entry
    // per command line, without CR LF.
    std::vector<std::string> commands() {
        finish();
        return commands_;
    }
    // The bytes after the 354 reply up to and including the end-of-data line.
    std::string data() {
        finish();
        return data_;
    }

private:
    void finish() {
        std::call_once(finished_, [this] {
            ::shutdown(listenFd_, SHUT_RDWR);  // ends an accept that no client answers
            thread_.join();
            ::close(listenFd_);
        });
    }

    void serve() {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        timeval limit{30, 0};  // a broken test must not hang the program
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        fd_ = fd;
        converse();
        if (ssl_) SSL_free(ssl_);
        if (ctx_) SSL_CTX_free(ctx_);
        ::close(fd);
    }

    void converse() {
        if (!script_.greet) {
            char byte;
            while (::recv(fd_, &byte, 1, 0) > 0) {
            }
            return;
        }
        send(script_.greeting);
        std::string line;
        while (readLine(line)) {
            commands_.push_back(line);
            std::string verb = line.substr(0, line.find(' '));
            for (char& c : verb) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            if (verb == "EHLO") {
                send(script_.ehloReply.empty() ? ehloReply() : script_.ehloReply);
            } else if (verb == "HELO") {
                send("250 scripted");
            } else if (verb == "STARTTLS" && !ssl_) {
                send(script_.startTlsReply);
                if (!startTls()) return;
            } else if (verb == "AUTH") {
                send("235 2.7.0 Authentication successful");
            } else if (verb == "MAIL" || verb == "RCPT") {
                send("250 2.1.0 Ok");
            } else if (verb == "DATA") {
                send(script_.dataReply);
                if (script_.dataReply.starts_with("354")) {
                    if (!readData()) return;
                    send(script_.endOfDataReply);
                }
            } else if (verb == "QUIT") {
                if (script_.answerQuit) send("221 2.0.0 Bye");
                return;
            } else {
                send("500 5.5.2 Error: command not recognized");
            }
        }
    }

    std::string ehloReply() const {
        std::vector<std::string> lines = {"scripted"};
        if (!ssl_ && script_.offerStartTls) lines.push_back("STARTTLS");
        if (ssl_ && script_.offerBodyParams) {
            lines.push_back("8BITMIME");
            lines.push_back("SMTPUTF8");
        }
        lines.push_back("AUTH PLAIN LOGIN");  // offered before TLS too, as bait
        std::string reply;
        for (size_t i = 0; i < lines.size(); ++i)
            reply +=
                "250" + std::string(i + 1 < lines.size() ? "-" : " ") + lines[i] + (i + 1 < lines.size() ? "\r\n" : "");
        return reply;
    }

    bool startTls() {
        const char* caFile = std::getenv("SSL_CERT_FILE");
        if (!caFile) return false;
        const auto dir = std::filesystem::path(caFile).parent_path();
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, (dir / "server.pem").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, (dir / "server.key").c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        if (SSL_accept(ssl_) != 1) {
            ERR_clear_error();
            return false;
        }
        input_.clear();
        return true;
    }

    void send(const std::string& reply) {
        const std::string bytes = reply + "\r\n";
        if (ssl_)
            SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        else
            ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    bool fill() {
        char buf[4096];
        const long n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        input_.append(buf, static_cast<size_t>(n));
        return true;
    }

    bool readLine(std::string& line) {
        size_t end;
        while ((end = input_.find("\r\n")) == std::string::npos)
            if (!fill()) return false;
        line = input_.substr(0, end);
        input_.erase(0, end + 2);
        return true;
    }

    bool readData() {
        for (;;) {
            std::string line;
            if (!readLine(line)) return false;
            data_ += line + "\r\n";
            if (line == ".") return true;
        }
    }

    ServerScript script_;
    int listenFd_ = -1;
    int fd_ = -1;
    unsigned short port_ = 0;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string input_;
    std::vector<std::string> commands_;
    std::string data_;
    std::thread thread_;
    std::once_flag finished_;
};

}  // namespace mailtest
