/*
 * Serves the files below a folder as an HTTP handler. serveStatic captures folder and prefix, and
 * each request goes through serveFile: it turns the path into a cleaned name inside the folder,
 * redirects index.html and any trailing-slash mismatch, and then either lists a directory or reads
 * the whole file into memory. serveContent sets Last-Modified and an ETag built from size and
 * modification time, answers conditional headers through checkPreconditions, and serves a single
 * byte range with 206 or several with the full body. Open and stat failures become 404, 403 or 500
 * through fileError.
 */
#include "http/static_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "http/util.h"

namespace http {

namespace {

namespace util = http::util;

// Maps the last extension of a name to a Content-Type, ignoring case, so "/x/Style.CSS" gets the
// ".css" type. A dot followed later by a slash belongs to a directory name, so "a.b/c" has no
// extension. nullptr lets the caller sniff the content instead.
const char* typeByExtension(std::string_view name) {
    struct Entry {
        std::string_view ext;
        const char* type;
    };
    static const Entry table[] = {
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".xml", "text/xml; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".avif", "image/avif"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".pdf", "application/pdf"},
        {".wasm", "application/wasm"},
    };
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return nullptr;
    std::string_view ext = name.substr(dot);
    for (const auto& e : table)
        if (velund::equalsIgnoreCase(e.ext, ext)) return e.type;
    return nullptr;
}

// What infoOf keeps from fstat. The callers overwrite size with the number of bytes actually read,
// so the ETag and the range arithmetic match the body that is sent.
struct FileInfo {
    bool directory = false;
    std::time_t mtime = 0;
    long mtimeNanos = 0;
    uint64_t size = 0;
};

// Owns a descriptor and closes it when it leaves scope, so each early return in serveFile releases
// the file; -1 means nothing was opened.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// errno of a failed open or stat to the reply a browser gets.
void fileError(http::Response& w, int err) {
    // A path component that is a plain file (ENOTDIR), an overlong name or a symlink loop counts
    // as missing, not as a server error.
    if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP)
        http::error(w, "404 page not found", 404);
    else if (err == EACCES || err == EPERM)
        http::error(w, "403 Forbidden", 403);
    else
        http::error(w, "500 Internal Server Error", 500);
}

// Only directories and regular files pass. Devices, pipes and sockets yield nullopt, which
// serveFile answers with 404. The nanoseconds are kept only for the ETag.
std::optional<FileInfo> infoOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    FileInfo info;
    info.directory = S_ISDIR(st.st_mode);
    if (!info.directory && !S_ISREG(st.st_mode)) return std::nullopt;
    info.mtime = st.st_mtim.tv_sec;
    info.mtimeNanos = st.st_mtim.tv_nsec;
    info.size = static_cast<uint64_t>(st.st_size);
    return info;
}

// nullopt when a read fails; errno then tells why.
std::optional<std::string> readAll(int fd) {
    std::string out;
    // Reads in 64 KiB chunks until end of file and retries a read interrupted by a signal; the
    // whole file ends up in one string.
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return out;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

// A quoted strong tag made of the hex size and the modification time in nanoseconds. For example,
// size 255 at 2 s plus 5 ns gives "ff-77359405" in quotes. Any change to the length or the
// timestamp changes the tag.
std::string etagOf(const FileInfo& info) {
    char buf[64];
    std::snprintf(
        buf, sizeof buf, "\"%llx-%llx\"", static_cast<unsigned long long>(info.size),
        static_cast<unsigned long long>(info.mtime) * 1000000000ULL + static_cast<unsigned long long>(info.mtimeNanos));
    return buf;
}

// The entity tags of an If-Match or If-None-Match value, pointing into it;
// "*" stands alone.
std::vector<std::string_view> etagList(std::string_view v) {
    // Example: `W/"a", "b"` yields `W/"a"` and `"b"`. Parsing stops at the first malformed element
    // but keeps the tags found before it.
    std::vector<std::string_view> tags;
    while (true) {
        v = util::trimBlanks(v);
        while (!v.empty() && v.front() == ',') v = util::trimBlanks(v.substr(1));
        if (v.empty()) return tags;
        if (v.front() == '*') {
            tags.push_back("*");
            v.remove_prefix(1);
            continue;
        }
        // A W/ prefix stays part of the returned tag, so the two match functions can treat weak
        // tags differently.
        size_t start = v.substr(0, 2) == "W/" ? 2 : 0;
        if (v.size() <= start || v[start] != '"') return tags;
        size_t close = v.find('"', start + 1);
        if (close == std::string_view::npos) return tags;
        tags.push_back(v.substr(0, close + 1));
        v.remove_prefix(close + 1);
    }
}

// Used for If-Match. Since etagOf only makes strong tags, a W/ tag never matches here.
bool strongMatch(std::string_view tag, std::string_view etag) { return tag == "*" || tag == etag; }
// Used for If-None-Match, where the W/ prefix is ignored.
bool weakMatch(std::string_view tag, std::string_view etag) {
    if (tag == "*") return true;
    if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
    return tag == etag;
}

enum class Precondition { None, NotModified, Failed };

// Checks in a fixed order: If-Match, or else If-Unmodified-Since; then If-None-Match, or else
// If-Modified-Since for GET and HEAD only. A date header is ignored when its tag header is
// present, and an unparsable date counts as absent. Dates are compared in whole seconds against
// mtime without its nanoseconds.
Precondition checkPreconditions(const http::Request& r, const FileInfo& info, std::string_view etag) {
    const bool getOrHead = r.method() == "GET" || r.method() == "HEAD";
    if (r.hasHeader("If-Match")) {
        const std::string value = r.header("If-Match");
        auto tags = etagList(value);
        if (std::none_of(tags.begin(), tags.end(), [&](auto t) { return strongMatch(t, etag); }))
            return Precondition::Failed;
    } else if (auto since = util::parseHttpDate(r.header("If-Unmodified-Since"))) {
        if (info.mtime > *since) return Precondition::Failed;
    }
    if (r.hasHeader("If-None-Match")) {
        const std::string value = r.header("If-None-Match");
        auto tags = etagList(value);
        // A match for any method other than GET or HEAD fails with 412 instead of answering 304.
        if (std::any_of(tags.begin(), tags.end(), [&](auto t) { return weakMatch(t, etag); }))
            return getOrHead ? Precondition::NotModified : Precondition::Failed;
    } else if (getOrHead) {
        if (auto since = util::parseHttpDate(r.header("If-Modified-Since")); since && info.mtime <= *since)
            return Precondition::NotModified;
    }
    return Precondition::None;
}

// A Range request is honoured only while If-Range still names this version.
bool ifRangeHolds(const http::Request& r, const FileInfo& info, std::string_view etag) {
    // A value starting with a quote must equal the ETag exactly. Anything else, including a weak
    // W/ tag, is parsed as a date and must equal the modification second. On failure the caller
    // sends the whole file with 200, not 416.
    if (!r.hasHeader("If-Range")) return true;
    std::string v = std::string(util::trimBlanks(r.header("If-Range")));
    if (!v.empty() && v.front() == '"') return v == etag;
    auto date = util::parseHttpDate(v);
    return date && *date == info.mtime;
}

struct ByteRange {
    uint64_t first = 0, last = 0;
};

// Accepts digits only, at most 19 of them, so the value cannot overflow uint64_t. Signs, blanks
// and empty strings are rejected.
bool parseNumber(std::string_view s, uint64_t& out) {
    if (s.empty() || s.size() > 19) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// The satisfiable ranges of a "bytes=" value; nullopt when the value is
// malformed. An empty list means nothing overlaps the file.
std::optional<std::vector<ByteRange>> parseRanges(std::string_view v, uint64_t size) {
    v = util::trimBlanks(v);
    if (v.substr(0, 6) != "bytes=") return std::nullopt;
    v.remove_prefix(6);
    std::vector<ByteRange> ranges;
    bool any = false;
    while (!v.empty()) {
        size_t comma = v.find(',');
        std::string_view range = util::trimBlanks(v.substr(0, comma));
        v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
        if (range.empty()) continue;
        any = true;
        size_t dash = range.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        std::string_view a = util::trimBlanks(range.substr(0, dash)), b = util::trimBlanks(range.substr(dash + 1));
        uint64_t first, last;
        if (a.empty()) {  // the last b bytes
            if (!parseNumber(b, last)) return std::nullopt;
            // A zero-length suffix or an empty file overlaps nothing.
            if (last == 0 || size == 0) continue;
            // A suffix longer than the file clamps to the start: size 10 with "-30" gives 0-9.
            ranges.push_back({size - std::min(last, size), size - 1});
            continue;
        }
        if (!parseNumber(a, first)) return std::nullopt;
        if (b.empty()) {
            last = size ? size - 1 : 0;
        } else {
            if (!parseNumber(b, last) || last < first) return std::nullopt;
            if (size) last = std::min(last, size - 1);
        }
        // Checked after clamping. For an empty file every range is skipped.
        if (first >= size) continue;
        ranges.push_back({first, last});
    }
    if (!any) return std::nullopt;
    return ranges;
}

// The validators are set before the preconditions run, so a 304 or 412 still carries the ETag. The
// Content-Type is only chosen for a reply that has a body.
void serveContent(const http::Request& r, http::Response& w, std::string_view name, const FileInfo& info,
                  std::string content) {
    const std::string etag = etagOf(info);
    w.setHeader("Last-Modified", http::httpDate(info.mtime));
    w.setHeader("ETag", etag);
    w.setHeader("Accept-Ranges", "bytes");

    switch (checkPreconditions(r, info, etag)) {
        case Precondition::NotModified:
            // A 304 keeps the ETag but drops Last-Modified.
            w.beast().erase(http::beast_http::field::last_modified);
            w.writeHeader(304);
            return;
        case Precondition::Failed:
            http::error(w, "412 Precondition Failed", 412);
            return;
        case Precondition::None:
            break;
    }

    const char* type = typeByExtension(name);
    w.setHeader("Content-Type", type ? type : util::sniffContentType(content));

    unsigned status = 200;
    const uint64_t size = content.size();
    // Units other than bytes are not understood and so ignored.
    const bool byteRange = util::trimBlanks(r.header("Range")).substr(0, 6) == "bytes=";
    // A failed If-Range falls through to a plain 200 with the whole file.
    if (byteRange && ifRangeHolds(r, info, etag)) {
        auto ranges = parseRanges(r.header("Range"), size);
        // Both a malformed header and one where nothing overlaps get 416, with Content-Range
        // naming the full size.
        if (!ranges || ranges->empty()) {
            w.setHeader("Content-Range", "bytes */" + std::to_string(size));
            http::error(w, "416 Requested Range Not Satisfiable", 416);
            return;
        }
        // Several ranges are answered with the whole file, which every
        // client accepts; the files here are small.
        if (ranges->size() == 1) {
            const ByteRange br = ranges->front();
            w.setHeader("Content-Range", "bytes " + std::to_string(br.first) + "-" + std::to_string(br.last) + "/" +
                                             std::to_string(size));
            // Example: size 100 and range 90-99 give substr(90, 10), the last ten bytes.
            content = content.substr(br.first, br.last - br.first + 1);
            status = 206;
        }
    }
    w.writeHeader(status);
    if (r.method() == "HEAD") {
        // The server sends no body for HEAD but keeps this length.
        w.setHeader("Content-Length", std::to_string(content.size()));
        return;
    }
    w.write(content);
}

// Lists the entries of a directory, sorted byte-wise, without "." and "..". fstatat relative to
// the open directory follows symlinks, and each directory entry gets a trailing slash. Each link
// is percent-escaped and then HTML-escaped; the shown text is only HTML-escaped.
void serveListing(const http::Request& r, http::Response& w, const std::string& dir) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) {
        fileError(w, errno);
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(d.get()), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) name += '/';
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());

    std::string page = "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>" + velund::htmlEscape(r.path()) +
                       "</title></head>\n<body>\n<pre>\n";
    for (const auto& name : names) {
        // "./" keeps a name with a colon from reading as a URL scheme.
        page +=
            "<a href=\"./" + velund::htmlEscape(util::escapePath(name)) + "\">" + velund::htmlEscape(name) + "</a>\n";
    }
    page += "</pre>\n</body>\n</html>\n";
    w.setHeader("Content-Type", "text/html; charset=utf-8");
    w.write(page);
}

// Answers 301 to the escaped path and carries the raw query over unchanged.
void movedTo(const http::Request& r, http::Response& w, const std::string& path) {
    std::string location = util::escapePath(path);
    if (!r.rawQuery().empty()) location += "?" + r.rawQuery();
    w.setHeader("Location", location);
    w.writeHeader(301);
}

// Both the decoded path and the raw path must start with the prefix, so the prefix cannot be
// reached through a percent-encoded spelling.
void serveFile(const std::string& folder, const std::string& prefix, const http::Request& r, http::Response& w) {
    auto notFound = [&w] { http::error(w, "404 page not found", 404); };
    const std::string& path = r.path();
    if (path.compare(0, prefix.size(), prefix) != 0 || r.rawPath().compare(0, prefix.size(), prefix) != 0)
        return notFound();

    // Cleaning a rooted path resolves every ".." below the root, so the name
    // stays inside the folder whatever the request held.
    std::string rooted = "/";
    rooted.append(path, prefix.size());
    const std::string name = cleanPath(rooted);
    // Names that still hold a NUL or a ".." segment after cleaning are refused.
    if (name.find('\0') != std::string::npos || name.find("/../") != std::string::npos || name.ends_with("/.."))
        return notFound();

    // "/a/index.html" redirects to "/a/". Subtracting 10, the length of "index.html", keeps the
    // slash.
    if (path.ends_with("/index.html")) return movedTo(r, w, path.substr(0, path.size() - 10));

    std::string full = folder + name;
    // The trailing slash is stripped before open; the size check keeps a lone "/".
    if (full.size() > 1 && full.back() == '/') full.pop_back();
    // O_NONBLOCK stops opening a FIFO from blocking the worker; infoOf then rejects it.
    Fd file{::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return fileError(w, errno);
    auto info = infoOf(file.fd);
    if (!info) return notFound();

    if (info->directory) {
        // Directories are only served under a path ending in '/', so the "./name" links of the
        // listing resolve inside them.
        if (!path.ends_with('/')) return movedTo(r, w, path + "/");
        full += '/';
        Fd index{::open((full + "index.html").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
        std::optional<FileInfo> indexInfo;
        if (index.fd >= 0) indexInfo = infoOf(index.fd);
        // A missing, unreadable or directory-valued index.html falls back to the listing.
        if (!indexInfo || indexInfo->directory) return serveListing(r, w, full);
        auto content = readAll(index.fd);
        if (!content) return fileError(w, errno);
        indexInfo->size = content->size();
        return serveContent(r, w, "index.html", *indexInfo, std::move(*content));
    }
    // A regular file asked for with a trailing slash redirects to the name without it.
    if (path.ends_with('/')) return movedTo(r, w, path.substr(0, path.size() - 1));

    auto content = readAll(file.fd);
    if (!content) return fileError(w, errno);
    info->size = content->size();
    serveContent(r, w, name, *info, std::move(*content));
}

}  // namespace

// The handler shares only the captured folder and prefix, which it never modifies.
Handler serveStatic(std::string folder, std::string prefix) {
    return [folder = std::move(folder), prefix = std::move(prefix)](const http::Request& r, http::Response& w) {
        serveFile(folder, prefix, r, w);
    };
}

}  // namespace http
