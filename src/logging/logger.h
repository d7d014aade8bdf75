#pragma once
// The application log: one text line per entry,
//   time=... level=... source=file.cpp:12 msg=... key=value ...
// written with one write() per line, or per batch of a request's lines, so
// lines of different threads never interleave. A regular file opened for
// appending takes each write() whole without a lock of ours; other targets
// (a pipe, a terminal) are written under the logger's lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/civil_time.h"
#include "base/error.h"

namespace logging {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

struct Value;
struct Attr;
using List = std::vector<Value>;

// An error, written as its text.
struct ErrorValue {
    std::string text;
};

// A time value (always a wall-clock time marked UTC in this system).
struct TimeValue {
    velund::CivilTime time;
};

// Members of a group are written as "groupkey.memberkey". Attr is not
// complete yet, so the special members are defined after it (clang with
// libstdc++ refuses to instantiate them here).
struct GroupValue {
    std::vector<Attr> members;

    GroupValue();
    GroupValue(std::vector<Attr> m);
    GroupValue(const GroupValue& other);
    GroupValue(GroupValue&& other) noexcept;
    GroupValue& operator=(const GroupValue& other);
    GroupValue& operator=(GroupValue&& other) noexcept;
    ~GroupValue();
};

struct Value {
    std::variant<std::string, int64_t, uint64_t, bool, ErrorValue, TimeValue, List, GroupValue> v;

    Value() : v(std::string()) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(std::string_view s) : v(std::string(s)) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(bool b) : v(b) {}
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    Value(I i) {
        if constexpr (std::is_signed_v<I>)
            v = static_cast<int64_t>(i);
        else
            v = static_cast<uint64_t>(i);
    }
    Value(ErrorValue e) : v(std::move(e)) {}
    Value(const velund::Error& e) : v(ErrorValue{e.text}) {}
    Value(TimeValue t) : v(t) {}
    Value(List l) : v(std::move(l)) {}
    Value(GroupValue g) : v(std::move(g)) {}
};

struct Attr {
    std::string key;
    Value value;
};

inline GroupValue::GroupValue() = default;
inline GroupValue::GroupValue(std::vector<Attr> m) : members(std::move(m)) {}
inline GroupValue::GroupValue(const GroupValue& other) = default;
inline GroupValue::GroupValue(GroupValue&& other) noexcept = default;
inline GroupValue& GroupValue::operator=(const GroupValue& other) = default;
inline GroupValue& GroupValue::operator=(GroupValue&& other) noexcept = default;
inline GroupValue::~GroupValue() = default;

inline Attr attr(std::string key, Value value) { return Attr{std::move(key), std::move(value)}; }
inline Attr group(std::string key, std::vector<Attr> members) {
    return Attr{std::move(key), Value(GroupValue{std::move(members)})};
}

// One argument of a logging call. Arguments are paired from the left: an
// attribute is taken as it is; a text followed by another argument is a key
// and its value; a lone text at the end, or a non-text argument where a key
// is expected, is a value under the key "!BADKEY".
class Arg {
public:
    Arg(const char* s) : text_(true), value_(s) {}
    Arg(std::string s) : text_(true), value_(std::move(s)) {}
    Arg(std::string_view s) : text_(true), value_(s) {}
    Arg(Attr a) : isAttr_(true), attr_(std::move(a)) {}
    template <class T, std::enable_if_t<!std::is_convertible_v<T, std::string_view> &&
                                            !std::is_same_v<std::decay_t<T>, Attr> && std::is_constructible_v<Value, T>,
                                        int> = 0>
    Arg(T&& v) : value_(std::forward<T>(v)) {}

    bool isText() const { return text_; }
    bool isAttr() const { return isAttr_; }
    const Value& value() const { return value_; }
    const Attr& attribute() const { return attr_; }

private:
    bool text_ = false;
    bool isAttr_ = false;
    Value value_;
    Attr attr_;
};

std::vector<Attr> pairArgs(const std::vector<Arg>& args);

// Rewrites an attribute before it is written: the call site ("source") is
// shortened to the base name of its file; everything else passes unchanged.
void replacer(Attr& a);

// Appends a key or value, quoted with backslash escapes when it is empty or
// holds a blank, '=', '"', a control or a non-printable character.
void appendQuoted(std::string& out, std::string_view s);

class Logger {
public:
    // Writes to fd (kept open for the life of the logger; closed by it when
    // owned). fd < 0 discards every entry: the log file could not be opened.
    Logger(int fd, Level minimum, bool ownsFd = false);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    bool enabled(Level level) const { return static_cast<int>(level) >= static_cast<int>(minimum_); }

    // file == nullptr: no known call site (written as ".:0").
    void write(Level level, const char* file, int line, std::string_view msg, const std::vector<Arg>& args);
    void writeAttrs(Level level, const char* file, int line, std::string_view msg, const std::vector<Attr>& attrs);

    // The text of one line, without writing it (for tests and the plain log).
    static std::string format(const velund::CivilTime& localTime, int utcOffsetSeconds, Level level, const char* file,
                              int line, std::string_view msg, const std::vector<Attr>& attrs);

private:
    friend class Batch;
    void emit(Level level, const std::string& line);
    void writeOut(const char* p, size_t n);

    int fd_;
    Level minimum_;
    bool ownsFd_;
    // A regular file opened for appending takes each write() whole, so its
    // lines need no lock of ours.
    bool atomicAppend_;
    std::mutex mutex_;
};

// Collects the lines one thread logs during one piece of work (a request)
// and writes them with one write() when it ends, instead of one per line:
// a page logs a line for every statement. The lines stay whole and in their
// order. An ERROR entry is written at once, together with the lines before
// it, so that what explains a failure is on disk even if the process dies
// right after. Nested batches join the outer one.
class Batch {
public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Writes what the thread's batch holds now: before the thread waits for
    // something slow (a mail server), so its lines are not held back.
    static void flush();
};

// The logger of the whole process. Until setDefault is called it writes
// plain lines "2026/04/24 18:31:00 LEVEL msg key=value" to standard error.
Logger& defaultLogger();
void setDefault(std::unique_ptr<Logger> logger);

// The process's plain log output: before set-up a dated line on standard
// error, afterwards an INFO entry without call site.
void plain(std::string_view text);

}  // namespace logging

#define VELUND_LOG(level, msg, ...)                                                                       \
    do {                                                                                                  \
        ::logging::Logger& velund_log_ = ::logging::defaultLogger();                                      \
        if (velund_log_.enabled(level)) velund_log_.write(level, __FILE__, __LINE__, msg, {__VA_ARGS__}); \
    } while (0)

#define LOG_DEBUG(msg, ...) VELUND_LOG(::logging::Level::Debug, msg __VA_OPT__(, ) __VA_ARGS__)
#define LOG_INFO(msg, ...) VELUND_LOG(::logging::Level::Info, msg __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERROR(msg, ...) VELUND_LOG(::logging::Level::Error, msg __VA_OPT__(, ) __VA_ARGS__)
