#include "view/render.h"

// ctemplate's headers use strlen without including its header.
#include <cstring>

#include <ctemplate/template.h>
#include <ctemplate/template_dictionary.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/error.h"
#include "logging/logger.h"
#include "view/dictionary.h"

namespace view {
namespace {

using velund::Error;
using velund::Result;

struct Parsed {
    std::shared_ptr<const ctemplate::Template> tpl;
    std::vector<std::string> unknownNames;
    // Size of the latest expansion, as a hint for the next one.
    mutable std::atomic<size_t> lastSize{0};
};

// The parsed form of a file is kept while the file stays the same, so a
// page costs one stat() instead of a parse. A file changed within the last
// moments may share its time stamp with the previous version (the clock
// behind file times is coarse), so such a file is read and compared.
struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};

    bool operator==(const FileKey& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

struct CacheEntry {
    FileKey key;
    std::string content;
    std::shared_ptr<const Parsed> parsed;
};

constexpr time_t kSettleSeconds = 2;

std::mutex cacheMutex;
std::map<std::string, CacheEntry> cache;

// ctemplate reports parse errors only on standard error; parsing is
// serialised so the redirection of fd 2 catches nothing but its words.
std::mutex parseMutex;

std::string lowerFirst(std::string s) {
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

Error fileError(std::string_view op, const std::string& path, int err) {
    return Error(std::string(op) + " " + path + ": " + lowerFirst(std::strerror(err)));
}

// Redirects fd 2 into an anonymous file for its lifetime and hands back
// what was written there.
class StderrCapture {
public:
    StderrCapture() {
        std::cerr.flush();
        std::fflush(stderr);
        file_ = memfd_create("velund-template-errors", MFD_CLOEXEC);
        if (file_ < 0) return;
        saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (saved_ < 0 || dup2(file_, 2) < 0) {
            restore();
            return;
        }
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string finish() {
        std::cerr.flush();
        std::fflush(stderr);
        std::string text;
        if (file_ >= 0 && saved_ >= 0) {
            char buf[4096];
            ssize_t n;
            off_t off = 0;
            while ((n = pread(file_, buf, sizeof buf, off)) > 0) {
                text.append(buf, static_cast<size_t>(n));
                off += n;
            }
        }
        restore();
        return text;
    }

private:
    void restore() {
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
        if (file_ >= 0) {
            close(file_);
            file_ = -1;
        }
    }

    int file_ = -1;
    int saved_ = -1;
};

// ctemplate writes "ERROR: Template : ERROR: <what>" and sometimes further
// lines; the reply names the file itself and keeps only the words.
std::string parseErrorText(const std::string& path, const std::string& captured) {
    std::string words;
    size_t start = 0;
    while (start < captured.size()) {
        size_t end = captured.find('\n', start);
        if (end == std::string::npos) end = captured.size();
        std::string_view line(captured.data() + start, end - start);
        start = end + 1;
        for (bool stripped = true; stripped;) {
            stripped = false;
            for (std::string_view prefix : {"ERROR: ", "WARNING: "}) {
                if (line.starts_with(prefix)) {
                    line.remove_prefix(prefix.size());
                    stripped = true;
                }
            }
            if (line.starts_with("Template ")) {
                const size_t colon = line.find(": ");
                if (colon != std::string_view::npos) {
                    line.remove_prefix(colon + 2);
                    stripped = true;
                }
            }
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty()) continue;
        if (!words.empty()) words += "; ";
        words += line;
    }
    if (words.empty()) words = "Template konnte nicht gelesen werden";
    return path + ": " + words;
}

Result<std::shared_ptr<const Parsed>> parse(const std::string& path, const std::string& content) {
    std::lock_guard lock(parseMutex);
    StderrCapture capture;
    ctemplate::Template* tpl = ctemplate::Template::StringToTemplate(content, ctemplate::DO_NOT_STRIP);
    std::string captured = capture.finish();
    if (tpl == nullptr) return Error(parseErrorText(path, captured));
    auto parsed = std::make_shared<Parsed>();
    parsed->tpl.reset(tpl);
    parsed->unknownNames = unknownTemplateNames(content);
    return std::shared_ptr<const Parsed>(std::move(parsed));
}

Result<std::string> readFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fileError("open", path, errno);
    std::string content;
    char buf[16384];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            close(fd);
            return fileError("read", path, err);
        }
        content.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

Result<std::shared_ptr<const Parsed>> loadTemplate(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        const int err = errno;
        std::lock_guard lock(cacheMutex);
        cache.erase(path);
        return fileError("open", path, err);
    }
    if (S_ISDIR(st.st_mode)) return fileError("read", path, EISDIR);
    const FileKey key{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    const bool settled = st.st_mtim.tv_sec + kSettleSeconds < std::time(nullptr);
    {
        std::lock_guard lock(cacheMutex);
        const auto it = cache.find(path);
        if (settled && it != cache.end() && it->second.key == key) return it->second.parsed;
    }

    Result<std::string> content = readFile(path);
    if (!content) return content.error();
    {
        std::lock_guard lock(cacheMutex);
        const auto it = cache.find(path);
        if (it != cache.end() && it->second.content == *content) {
            it->second.key = key;
            return it->second.parsed;
        }
    }

    Result<std::shared_ptr<const Parsed>> parsed = parse(path, *content);
    std::lock_guard lock(cacheMutex);
    if (!parsed) {
        cache.erase(path);
        return parsed;
    }
    cache[path] = CacheEntry{key, std::move(*content), *parsed};
    return parsed;
}

// The CSP source of one inline script: 'sha256-' and the base64 of its digest.
std::string scriptHash(std::string_view script) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length));
    encoded.resize(static_cast<size_t>(n));
    return "'sha256-" + encoded + "'";
}

// Pages load scripts, styles and images from this server only and cannot be
// framed. The only inline scripts are the two buttons of the participant
// list; they are allowed by their hashes, so any other injected script or
// handler stays dead even if an escape were ever missed.
const std::string& contentSecurityPolicy() {
    static const std::string policy = [] {
        std::string scripts = "script-src 'self' 'unsafe-hashes'";
        for (std::string_view handler : {"window.print()", "history.back()"}) {
            const std::string hash = scriptHash(handler);
            if (!hash.empty()) scripts += " " + hash;
        }
        return "default-src 'self'; " + scripts +
               "; frame-ancestors 'none'; object-src 'none'; base-uri 'none'; form-action 'self'";
    }();
    return policy;
}

void render(http::Response& w, const std::string& path, const Parsed& parsed, const PageData& data) {
    // Names the rendering code does not provide would silently expand to
    // nothing; the operator who edited the template learns of it here.
    for (const std::string& name : parsed.unknownNames)
        LOG_ERROR("Execution Fehler:", Error(path + ": unbekannter Name \"" + name + "\""));

    ctemplate::TemplateDictionary dict("page");
    fillDictionary(dict, data);
    w.setHeader("Content-Type", "text/html; charset=utf-8");
    w.setHeader("Content-Security-Policy", contentSecurityPolicy());
    w.setHeader("Referrer-Policy", "same-origin");
    w.write("");
    // The page is expanded straight into the reply; room for the size of the
    // last page and some more saves the copies of a growing buffer (an
    // administrator's overview is some 90 KB, and the next page may be a
    // little longer than the last).
    std::string& out = w.body();
    const size_t last = parsed.lastSize.load(std::memory_order_relaxed);
    out.reserve(out.size() + last + last / 8);
    const size_t before = out.size();
    const bool ok = parsed.tpl->Expand(&out, &dict);
    parsed.lastSize.store(out.size() - before, std::memory_order_relaxed);
    if (!ok) LOG_ERROR("Execution Fehler:", Error(path + ": Template konnte nicht ausgeführt werden"));
}

}  // namespace

void renderPage(http::Response& w, const std::string& templatePath, const PageData& data) {
    const auto parsed = loadTemplate(templatePath);
    if (!parsed) {
        LOG_ERROR("Template Fehler:", parsed.error());
        http::error(w, "Fehler im Template: " + parsed.error().text, 500);
        return;
    }
    render(w, templatePath, **parsed, data);
}

void renderLoginPage(http::Response& w, const std::string& templatePath, const PageData& data) {
    const auto parsed = loadTemplate(templatePath);
    if (!parsed) {
        LOG_ERROR("Fehler beim Laden des Templates:", parsed.error());
        http::error(w, "Login-Seite nicht gefunden", 500);
        return;
    }
    render(w, templatePath, **parsed, data);
}

}  // namespace view
