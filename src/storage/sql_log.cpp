/*
 * Turns each record from the pool's logging hook into one application log entry. Prepare and close
 * records are dropped, and the level is mapped to Error or Info. Ids and timings are left out.
 * Arguments are shortened, or left out entirely when the statement text names a secret column.
 */
#include "storage/sql_log.h"

#include <string>

namespace storage {

namespace {

constexpr size_t kMaxArgBytes = 64;

// Only the first string-valued "query" field decides. A statement naming session_id, otp_code or
// feed_secret anywhere in its text counts as secret, even in a WHERE clause; a record without a
// query never does.
bool carriesSecret(const SqlData& data) {
    for (const auto& [key, value] : data) {
        if (key != "query") continue;
        if (const auto* q = std::get_if<std::string>(&value.v))
            return q->find("session_id") != std::string::npos || q->find("otp_code") != std::string::npos ||
                   q->find("feed_secret") != std::string::npos;
    }
    return false;
}

// A value that is not a list passes through unchanged; inside a list only text is cut, so NULLs
// and integers keep their form.
logging::Value shortenedArgs(const logging::Value& args) {
    const auto* list = std::get_if<logging::List>(&args.v);
    if (!list) return args;
    logging::List out;
    out.reserve(list->size());
    for (const logging::Value& v : *list) {
        if (const auto* s = std::get_if<std::string>(&v.v))
            out.emplace_back(truncateArg(*s));
        else
            out.push_back(v);
    }
    return logging::Value(std::move(out));
}

}  // namespace

// Example: a 100-byte text keeps its first 64 bytes followed by " (36 bytes truncated)"; a text of
// exactly 64 bytes comes back whole.
std::string truncateArg(std::string_view text) {
    if (text.size() <= kMaxArgBytes) return std::string(text);
    return std::string(text.substr(0, kMaxArgBytes)) + " (" + std::to_string(text.size() - kMaxArgBytes) +
           " bytes truncated)";
}

void SqlLogAdapter::Log(SqlLevel level, std::string_view msg, const SqlData& data) const {
    // Preparing and closing statements is bookkeeping of the connection; a
    // statement shows up once, as its execution.
    if (msg == "StmtClose" || msg == "PrepareContext") return;
    logging::Logger& out = logger ? *logger : logging::defaultLogger();
    // Trace, Debug and Info records all become Info, so the enabled check decides against Info for
    // them.
    const logging::Level written = level == SqlLevel::Error ? logging::Level::Error : logging::Level::Info;
    if (!out.enabled(written)) return;

    const bool secret = carriesSecret(data);
    std::vector<logging::Attr> attrs;
    attrs.reserve(data.size());
    for (const auto& [key, value] : data) {
        if (key == "stmt_id" || key == "conn_id" || key == "time" || key == "duration") continue;
        if (key == "args") {
            if (!secret) attrs.push_back(logging::attr(key, shortenedArgs(value)));
            continue;
        }
        attrs.push_back(logging::attr(key, value));
    }
    out.writeAttrs(written, __FILE__, __LINE__, msg, attrs);
}

SqlLogHook sqlLogHook(SqlLogAdapter adapter) {
    return [adapter](SqlLevel level, std::string_view msg, const SqlData& data) { adapter.Log(level, msg, data); };
}

}  // namespace storage
