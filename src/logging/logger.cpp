/*
 * Turns log entries into single key=value text lines and writes them to a file descriptor. A call
 * goes write → pairArgs → writeAttrs, which either prints a plain dated line while the default
 * logger is still unconfigured, or formats the entry with the cached local time and passes it to
 * emit. emit writes at once, or, inside a Batch, appends to the thread-local pending text that
 * Batch::flush later hands to writeOut. Keys and values go through needsQuoting and
 * appendQuotedAlways, which escape controls and non-printable UTF-8. The process-wide default
 * logger and the configured flag are atomics shared by every thread.
 */
#include "logging/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace logging {
namespace {

// A Level outside the four enumerators, such as one cast from another int, is named "INFO".
const char* levelName(Level level) {
    switch (level) {
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warn:
            return "WARN";
        case Level::Error:
            return "ERROR";
    }
    return "INFO";
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length,
// or -1 and length 1 for an invalid byte.
std::pair<long, size_t> decodeRune(std::string_view s, size_t i) {
    unsigned char b0 = static_cast<unsigned char>(s[i]);
    // cont checks the bound before it reads, so a sequence cut off at the end of s yields {-1, 1};
    // at() is used only after cont has vouched for that byte.
    auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    auto at = [&](size_t k) { return static_cast<long>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    // Lead bytes 0xC0 and 0xC1 are excluded because they would only give overlong forms. For
    // example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which is é.
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) return {((b0 & 0x1FL) << 6) | at(1), 2};
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        long r = ((b0 & 0x0FL) << 12) | (at(1) << 6) | at(2);
        // Values below 0x800 are overlong, and D800–DFFF are surrogates; both fall through to the
        // invalid case.
        if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        long r = ((b0 & 0x07L) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
        // This range check refuses overlong four-byte forms and anything past U+10FFFF; for
        // example, F4 90 80 80 decodes to 0x110000 and is rejected.
        if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
    }
    return {-1, 1};
}

// Printable beyond ASCII: everything but controls, separators other than the
// plain blank, format characters, private use and non-characters.
bool isPrintableRune(long r) {
    if (r < 0xA0) return false;  // C1 controls (ASCII is handled by the caller)
    if (r == 0xA0 || r == 0xAD || r == 0x1680 || r == 0x180E || r == 0x3000 || r == 0xFEFF) return false;
    if ((r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x206F)) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;
    // The mask test catches the last two code points of every plane, such as U+FFFE, U+FFFF and
    // U+1FFFE.
    if ((r >= 0xFFF9 && r <= 0xFFFB) || r == 0xFFFD || (r & 0xFFFE) == 0xFFFE) return false;
    // Planes 15 and 16 are private use.
    if (r >= 0xF0000) return false;
    return true;
}

bool needsQuoting(std::string_view s) {
    if (s.empty()) return true;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            // A blank, '=' or '"' would make the key=value split ambiguous. An empty string also
            // returns true, so an empty value is written as "".
            if (b == ' ' || b == '=' || b == '"' || b < 0x20) return true;
            ++i;
            continue;
        }
        auto [r, len] = decodeRune(s, i);
        if (r < 0 || !isPrintableRune(r)) return true;
        i += len;
    }
    return false;
}

void appendHex(std::string& out, unsigned long v, int digits) {
    static const char hex[] = "0123456789abcdef";
    // Writes exactly `digits` hex digits, highest first; for example, v = 0x1B with digits = 4
    // gives "001b".
    for (int d = digits - 1; d >= 0; --d) out += hex[(v >> (4 * d)) & 0xF];
}

void appendQuotedAlways(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\a':
                    out += "\\a";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                default:
                    if (b < 0x20 || b == 0x7F) {
                        out += "\\u";
                        appendHex(out, b, 4);
                    } else {
                        out += static_cast<char>(b);
                    }
            }
            ++i;
            continue;
        }
        auto [r, len] = decodeRune(s, i);
        // An invalid byte is escaped alone as \x plus two digits. Its length is 1, so the next
        // byte is examined on its own.
        if (r < 0) {
            out += "\\x";
            appendHex(out, b, 2);
        } else if (isPrintableRune(r)) {
            out.append(s.substr(i, len));
        } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, static_cast<unsigned long>(r), 4);
        } else {
            out += "\\U";
            appendHex(out, static_cast<unsigned long>(r), 8);
        }
        i += len;
    }
    out += '"';
}

void appendValueText(std::string& out, const Value& v);

// Members are rendered unquoted and joined by blanks. The whole bracketed text is quoted once by
// appendAttr, and the blank forces that quoting.
void appendListText(std::string& out, const List& list) {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ' ';
        appendValueText(out, list[i]);
    }
    out += ']';
}

// The plain text of a value, before quoting.
void appendValueText(std::string& out, const Value& v) {
    std::visit(
        [&out](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) {
                out += x;
            } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
                out += std::to_string(x);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += x ? "true" : "false";
            } else if constexpr (std::is_same_v<T, ErrorValue>) {
                out += x.text;
            } else if constexpr (std::is_same_v<T, TimeValue>) {
                out += velund::logTimeText(x.time);
            } else if constexpr (std::is_same_v<T, List>) {
                appendListText(out, x);
            } else if constexpr (std::is_same_v<T, GroupValue>) {
                out += '[';
                for (size_t i = 0; i < x.members.size(); ++i) {
                    if (i) out += ' ';
                    out += x.members[i].key;
                    out += '=';
                    appendValueText(out, x.members[i].value);
                }
                out += ']';
            }
        },
        v.v);
}

// Groups are flattened rather than written as values. group("req", {attr("id", 7)}) becomes "
// req.id=7". A group with an empty key puts its members under the current prefix, and an empty
// group writes nothing at all.
void appendAttr(std::string& out, const std::string& prefix, const Attr& a) {
    if (const auto* g = std::get_if<GroupValue>(&a.value.v)) {
        if (g->members.empty()) return;
        std::string inner = a.key.empty() ? prefix : prefix + a.key + ".";
        for (const Attr& m : g->members) appendAttr(out, inner, m);
        return;
    }
    out += ' ';
    if (prefix.empty()) {
        appendQuoted(out, a.key);
    } else {
        appendQuoted(out, prefix + a.key);
    }
    out += '=';
    // Strings are quoted directly. Every other kind is first rendered as plain text and then
    // quoted as a whole.
    if (const auto* s = std::get_if<std::string>(&a.value.v)) {
        appendQuoted(out, *s);
    } else {
        std::string text;
        appendValueText(text, a.value);
        appendQuoted(out, text);
    }
}

struct LocalClock {
    velund::CivilTime time;
    int offsetSeconds = 0;
};

// Local time of now with milliseconds; the broken-down time is cached per
// second and thread, because converting to local time takes a global lock.
LocalClock localClock() {
    // The starting value of -1 forces a conversion on each thread's first call.
    thread_local std::time_t cachedSecond = -1;
    thread_local std::tm cachedTm{};
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t sec = static_cast<std::time_t>(ms / 1000);
    if (sec != cachedSecond) {
        localtime_r(&sec, &cachedTm);
        cachedSecond = sec;
    }
    LocalClock c;
    c.time = velund::fromTm(cachedTm);
    // Only milliseconds are known, so the last three digits of micros are always zero.
    c.time.micros = static_cast<int>(ms % 1000) * 1000;
    // tm_gmtoff is the offset east of UTC in seconds. It comes from the cached second, just like
    // the date fields.
    c.offsetSeconds = static_cast<int>(cachedTm.tm_gmtoff);
    return c;
}

void appendTime(std::string& out, const velund::CivilTime& t, int offset) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour,
                          t.minute, t.second, t.micros / 1000);
    out.append(buf, static_cast<size_t>(n));
    // A zero offset is written as "Z" instead of "+00:00".
    if (offset == 0) {
        out += 'Z';
        return;
    }
    char sign = offset < 0 ? '-' : '+';
    int abs = offset < 0 ? -offset : offset;
    // For example, an offset of -19800 gives abs = 19800, hours 19800 / 3600 = 5 and minutes 330 %
    // 60 = 30, written as "-05:30".
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, abs / 3600, (abs / 60) % 60);
    out.append(buf, static_cast<size_t>(n));
}

std::string_view baseName(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// This stays null until defaultLogger or setDefault stores a logger. configured_ becomes true only
// in setDefault.
std::atomic<Logger*> defaultLogger_{nullptr};
std::atomic<bool> configured_{false};

// Before set-up: plain dated lines on standard error.
// level == nullptr: a line of the plain log, without level.
void writePlainLine(const char* level, std::string_view msg, const std::vector<Attr>& attrs) {
    LocalClock c = localClock();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", c.time.year, c.time.month, c.time.day, c.time.hour,
                  c.time.minute, c.time.second);
    std::string line = buf;
    if (level) {
        line += level;
        line += ' ';
    }
    line += msg;
    for (const Attr& a : attrs) appendAttr(line, "", a);
    line += '\n';
    // This goes straight to descriptor 2, bypassing any logger's lock and batch; a failed or short
    // write is dropped.
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
    if (needsQuoting(s)) {
        appendQuotedAlways(out, s);
    } else {
        out += s;
    }
}

// Arguments are paired from the left. {"user", "ann", 5} yields user=ann and !BADKEY=5. A text key
// followed by an attribute wraps that attribute in a one-member group, so "k", attr("a", 1) is
// written as k.a=1.
std::vector<Attr> pairArgs(const std::vector<Arg>& args) {
    std::vector<Attr> attrs;
    attrs.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        const Arg& a = args[i];
        if (a.isAttr()) {
            attrs.push_back(a.attribute());
        } else if (a.isText() && i + 1 < args.size()) {
            const Arg& next = args[i + 1];
            attrs.push_back(Attr{std::get<std::string>(a.value().v),
                                 next.isAttr() ? Value(GroupValue{{next.attribute()}}) : next.value()});
            ++i;
        } else {
            attrs.push_back(Attr{"!BADKEY", a.value()});
        }
    }
    return attrs;
}

void replacer(Attr& a) {
    if (a.key != "source") return;
    if (auto* s = std::get_if<std::string>(&a.value.v)) {
        // "path/to/file.cpp:12" -> "file.cpp:12"
        size_t colon = s->rfind(':');
        std::string_view path =
            colon == std::string::npos ? std::string_view(*s) : std::string_view(*s).substr(0, colon);
        std::string rest = colon == std::string::npos ? std::string() : s->substr(colon);
        *s = std::string(baseName(path)) + rest;
    }
}

namespace {

bool appendsToRegularFile(int fd) {
    struct stat st {};
    // A bad descriptor, a failed fstat or a non-regular file returns false, so that logger always
    // takes the locked path.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    // The file must also be in append mode; otherwise concurrent writes could land at the same
    // offset.
    return flags >= 0 && (flags & O_APPEND) != 0;
}

// The lines of the thread's open batch, and the logger they belong to.
struct Pending {
    // depth counts the Batch objects alive on this thread. text only ever holds lines of the
    // single logger named in logger.
    int depth = 0;
    Logger* logger = nullptr;
    std::string text;
};
thread_local Pending pending;

// A batch holds no more than this before it is written.
constexpr size_t kBatchBytes = 64 * 1024;

}  // namespace

Logger::Logger(int fd, Level minimum, bool ownsFd)
    : fd_(fd), minimum_(minimum), ownsFd_(ownsFd), atomicAppend_(appendsToRegularFile(fd)) {}

Logger::~Logger() {
    // Only the destroying thread's batch is reached here; lines pending on other threads for this
    // logger are not flushed.
    if (pending.logger == this) Batch::flush();
    if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

std::string Logger::format(const velund::CivilTime& localTime, int utcOffsetSeconds, Level level, const char* file,
                           int line, std::string_view msg, const std::vector<Attr>& attrs) {
    std::string out;
    out.reserve(256);
    out += "time=";
    appendTime(out, localTime, utcOffsetSeconds);
    out += " level=";
    out += levelName(level);
    // For file == nullptr this builds ":0". replacer then gets an empty path, and baseName makes
    // that ".", so the result is ".:0".
    Attr source{"source", std::string(file ? file : "") + ":" + std::to_string(file ? line : 0)};
    replacer(source);
    out += " source=";
    appendQuoted(out, std::get<std::string>(source.value.v));
    out += " msg=";
    appendQuoted(out, msg);
    for (const Attr& a : attrs) {
        // A caller's own "source" attribute is shortened too, on a copy because attrs is const.
        if (a.key == "source") {
            Attr copy = a;
            replacer(copy);
            appendAttr(out, "", copy);
        } else {
            appendAttr(out, "", a);
        }
    }
    out += '\n';
    return out;
}

void Logger::write(Level level, const char* file, int line, std::string_view msg, const std::vector<Arg>& args) {
    // The level is checked before pairArgs so that a disabled entry builds no attributes.
    if (!enabled(level)) return;
    writeAttrs(level, file, line, msg, pairArgs(args));
}

void Logger::writeAttrs(Level level, const char* file, int line, std::string_view msg, const std::vector<Attr>& attrs) {
    if (!enabled(level)) return;
    // While the default logger is unconfigured, fd_, format and batches are all bypassed.
    if (this == defaultLogger_.load() && !configured_.load()) {
        writePlainLine(levelName(level), msg, attrs);
        return;
    }
    // A discarding logger returns before it reads the clock or formats anything.
    if (fd_ < 0) return;
    LocalClock c = localClock();
    emit(level, format(c.time, c.offsetSeconds, level, file, line, msg, attrs));
}

Batch::Batch() { ++pending.depth; }

Batch::~Batch() {
    // Only the outermost Batch flushes; nested ones just lower the count.
    if (--pending.depth == 0) flush();
}

void Batch::flush() {
    if (pending.logger && !pending.text.empty()) pending.logger->writeOut(pending.text.data(), pending.text.size());
    pending.text.clear();
    pending.logger = nullptr;
}

void Logger::emit(Level level, const std::string& line) {
    // With no open batch on this thread, the line is written immediately.
    if (pending.depth == 0) return writeOut(line.data(), line.size());
    // Switching to another logger first writes the previous logger's lines, so each descriptor
    // still sees them in order.
    if (pending.logger != this) {
        Batch::flush();
        pending.logger = this;
    }
    pending.text += line;
    // The size test runs after appending, so one batch can exceed kBatchBytes by up to one line.
    if (level >= Level::Error || pending.text.size() >= kBatchBytes) Batch::flush();
}

void Logger::writeOut(const char* p, size_t left) {
    // One write per line or batch: lines of different threads never
    // interleave. The kernel appends a whole write() to a regular file in
    // one piece, so only other targets (a pipe, a terminal) need the lock;
    // the rest of a short write follows under it. A failing write is
    // ignored; the caller goes on.
    if (atomicAppend_) {
        const ssize_t n = ::write(fd_, p, left);
        // An EINTR failure falls through to the locked loop, which retries the whole line.
        if (n < 0 && errno != EINTR) return;
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        }
        if (left == 0) return;
    }
    std::lock_guard lock(mutex_);
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

Logger& defaultLogger() {
    Logger* l = defaultLogger_.load();
    if (l) return *l;
    // This fallback writes to standard error at Info and does not own that descriptor.
    static Logger plainLogger(2, Level::Info, false);
    Logger* expected = nullptr;
    // If setDefault stored a logger between the load above and this exchange, that logger wins and
    // is the one returned.
    defaultLogger_.compare_exchange_strong(expected, &plainLogger);
    return *defaultLogger_.load();
}

void setDefault(std::unique_ptr<Logger> logger) {
    defaultLogger();  // make sure the plain logger exists first
    // The previous logger may still be in use by another thread; it is kept.
    defaultLogger_.store(logger.release());
    // The logger is stored before the flag is set. Until the flag is seen, writeAttrs on the new
    // logger is not diverted, because it is checked against defaultLogger_.
    configured_.store(true);
}

void plain(std::string_view text) {
    Logger& l = defaultLogger();
    // Before set-up the line carries no level word. Afterwards it becomes an Info entry with
    // source=".:0", which a logger with a higher minimum drops.
    if (!configured_.load()) {
        writePlainLine(nullptr, text, {});
        return;
    }
    l.writeAttrs(Level::Info, nullptr, 0, text, {});
}

}  // namespace logging
