/*
 * Checks host strings taken from requests and keeps the portal address behind a mutex. learn
 * validates with looksLikeHost and sets the address only while it is empty and not fixed. fix
 * overrides the address and blocks any further learning. get copies the address out under the same
 * lock.
 */
#include "context/settings.h"

#include "base/text.h"

namespace context {

const char* const Version = VELUND_VERSION;
const char* const BuildDate = VELUND_BUILD_DATE;

namespace {

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool looksLikeHost(std::string_view host) {
    // Longer than any DNS name plus port: not a host.
    if (host.empty() || host.size() > 260) return false;
    std::string_view rest;
    if (host.front() == '[') {
        size_t close = host.find(']');
        // A bracket closing before index 3 leaves fewer than two characters inside, so "[:]" is
        // refused while "[::]" passes.
        if (close == std::string_view::npos || close < 3) return false;
        std::string_view addr = host.substr(1, close - 1);
        bool colon = false;
        for (char c : addr) {
            if (c == ':')
                colon = true;
            else if (!isHexDigit(c) && c != '.')
                return false;
        }
        if (!colon) return false;
        rest = host.substr(close + 1);
    } else {
        size_t colon = host.find(':');
        std::string_view name = host.substr(0, colon);
        if (name.empty()) return false;
        for (char c : name)
            if (!isAsciiAlnum(c) && c != '-' && c != '.') return false;
        // rest keeps its colon, so one port check serves both branches; "a:b:c" fails there
        // because "b:c" is not digits.
        rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    }
    if (rest.empty()) return true;
    return rest.front() == ':' && velund::hasPortDigits(rest.substr(1));
}

bool PortalAddress::learn(std::string_view host) {
    std::lock_guard lock(mutex_);
    // Only the first acceptable host is ever stored; a fixed address or an earlier learned one
    // stays.
    if (fixed_ || !url_.empty() || !looksLikeHost(host)) return false;
    url_ = "http://" + std::string(host) + "/login";
    return true;
}

void PortalAddress::fix(std::string url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
    fixed_ = true;
}

std::string PortalAddress::get() const {
    std::lock_guard lock(mutex_);
    return url_;
}

}  // namespace context
