/*
 * Adds "Cache-Control: no-store" to HTML and JSON replies. Replies that already carry
 * Cache-Control or an ETag, or that have no Content-Type, are left as they are. mediaType reduces
 * the header to a lowercase type before it is compared.
 */
#include "http/cache_policy.h"

#include <cctype>
#include <string>
#include <string_view>

namespace http {

namespace {

// "Text/HTML; charset=utf-8" -> "text/html".
std::string mediaType(std::string_view contentType) {
    // Without a ';', find returns npos and substr keeps the whole value.
    std::string type(contentType.substr(0, contentType.find(';')));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(0, 1);
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

}  // namespace

void applyCachePolicy(BeastResponse& res) {
    namespace bhttp = boost::beast::http;
    if (res.find(bhttp::field::cache_control) != res.end()) return;
    if (res.find(bhttp::field::etag) != res.end()) return;
    const auto type = res.find(bhttp::field::content_type);
    if (type == res.end()) return;
    const std::string media = mediaType(type->value());
    if (media == "text/html" || media == "application/json") res.set(bhttp::field::cache_control, "no-store");
}

}  // namespace http
