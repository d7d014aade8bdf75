/*
 * Shared helpers for the administration handlers: a method check, an administrator gate that sends
 * the 403 reply itself, and fill, which substitutes "%s" slots from left to right.
 */
#include "admin/common.h"

#include "auth/session.h"

namespace admin::detail {

bool isPost(const http::Request& r) { return r.method() == "POST"; }

bool requireAdmin(context::App& app, http::Response& w, int64_t userId) {
    if (auth::checkAdmin(app, userId)) return true;
    http::error(w, "Nur für Administratoren", 403);
    return false;
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(pattern.size() + 64);
    auto next = values.begin();
    size_t pos = 0;
    while (true) {
        size_t slot = pattern.find("%s", pos);
        // Slots beyond the values stay as a literal "%s", and extra values are dropped:
        // fill("a%sb%s", {"X"}) gives "aXb%s".
        if (slot == std::string_view::npos || next == values.end()) break;
        out.append(pattern, pos, slot - pos);
        out.append(*next++);
        pos = slot + 2;
    }
    out.append(pattern, pos);
    return out;
}

}  // namespace admin::detail
