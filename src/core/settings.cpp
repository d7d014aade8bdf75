/*
 * Reads the environment as strings, where an unset variable yields an empty string. Also stores
 * the portal address that the first learn call sets under a mutex.
 */
#include "core/settings.h"

#include <cstdlib>

namespace core {

const char* const Version = VELUND_VERSION;
const char* const BuildDate = VELUND_BUILD_DATE;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool PortalAddress::learn(std::string_view host) {
    std::lock_guard lock(mutex_);
    if (!url_.empty()) return false;
    url_ = "http://" + std::string(host) + "/login";
    return true;
}

std::string PortalAddress::get() const {
    std::lock_guard lock(mutex_);
    return url_;
}

}  // namespace core
