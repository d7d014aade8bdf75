/*
 * Checks the key=value log line format and the Logger that writes those lines. Logger::format
 * builds a line from a time, a UTC offset, a level, a source and message, and the arguments that
 * pairArgs turns into key and value pairs. appendQuoted decides when and how a value is quoted,
 * and replacer shortens source paths. Other tests write from several threads into a pipe and into
 * an appended file, and check that every line arrives whole. The last test uses Batch to show how
 * a thread's lines are held back and then released, by the end of the batch, an ERROR entry or
 * Batch::flush.
 */
#include "logging/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using logging::Arg;
using logging::Attr;
using logging::Level;

// The last field, 123000, shows as ".123" in every expected line.
const velund::CivilTime kAt{2026, 4, 24, 18, 31, 0, 123000};

// offset is in seconds east of UTC: 7200 prints +02:00, 0 prints Z, and -5*3600-1800 (-19800)
// prints -05:30. The source path is cut to its file name.
std::string line(const std::vector<Arg>& args, std::string_view msg = "m", int offset = 7200) {
    return logging::Logger::format(kAt, offset, Level::Info, "/src/dir/file.cpp", 12, msg, logging::pairArgs(args));
}

TEST(LogLine, FixedFieldsAndOffsets) {
    EXPECT_EQ(line({}), "time=2026-04-24T18:31:00.123+02:00 level=INFO source=file.cpp:12 msg=m\n");
    EXPECT_EQ(line({}, "m", 0), "time=2026-04-24T18:31:00.123Z level=INFO source=file.cpp:12 msg=m\n");
    EXPECT_EQ(line({}, "m", -5 * 3600 - 1800),
              "time=2026-04-24T18:31:00.123-05:30 level=INFO source=file.cpp:12 msg=m\n");
    EXPECT_EQ(logging::Logger::format(kAt, 0, Level::Error, nullptr, 0, "x", {}),
              "time=2026-04-24T18:31:00.123Z level=ERROR source=.:0 msg=x\n");
}

TEST(LogLine, Quoting) {
    struct Case {
        std::string value, written;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"with blank", "\"with blank\""},
        {"a=b", "\"a=b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "back\\slash"},
        {"tab\there", "\"tab\\there\""},
        {"line\nbreak", "\"line\\nbreak\""},
        {std::string("nul\x01"), "\"nul\\u0001\""},
        {"äöü✅", "äöü✅"},
        {"❌ Name", "\"❌ Name\""},
        {"\xff", "\"\\xff\""},
        {"nb\xc2\xa0sp", "\"nb\\u00a0sp\""},
    };
    for (const auto& c : cases) {
        std::string out;
        logging::appendQuoted(out, c.value);
        EXPECT_EQ(out, c.written) << "value: " << c.value;
    }
}

// A value with no key, such as an error, gets the key !BADKEY. So does a trailing lone value, or a
// non-string found where a key belongs, after which pairing goes on with the next item. A key is
// quoted by the same rules as a value.
TEST(LogLine, PairingAndBadKey) {
    velund::Error err("boom");
    EXPECT_EQ(line({err}), "time=2026-04-24T18:31:00.123+02:00 level=INFO source=file.cpp:12 msg=m !BADKEY=boom\n");
    EXPECT_NE(line({"k", 1, "lone"}).find(" k=1 !BADKEY=lone\n"), std::string::npos);
    EXPECT_NE(line({int64_t{5}, "k", "v"}).find(" !BADKEY=5 k=v\n"), std::string::npos);
    EXPECT_NE(line({"Versuch 1/10)", "dial tcp: refused"}).find(" \"Versuch 1/10)\"=\"dial tcp: refused\"\n"),
              std::string::npos);
    EXPECT_NE(line({"ok", true, "n", uint64_t{7}}).find(" ok=true n=7\n"), std::string::npos);
}

// A group prefixes its members' keys with its name and a dot, and an empty group writes nothing. A
// list prints as bracketed items and is quoted because of its blanks. A TimeValue prints in UTC
// with Z even though the line itself uses +02:00.
TEST(LogLine, GroupsListsAndTimes) {
    auto g = logging::group("Event", {logging::attr("UserSitzung", "3"), logging::attr("title", "Sommer fest")});
    EXPECT_NE(line({g}).find(" Event.UserSitzung=3 Event.title=\"Sommer fest\"\n"), std::string::npos);
    EXPECT_EQ(line({logging::group("empty", {})}).find("empty"), std::string::npos);
    logging::List args{int64_t{7}, std::string("2026-04-24 19:31")};
    EXPECT_NE(line({"args", args}).find(" args=\"[7 2026-04-24 19:31]\"\n"), std::string::npos);
    logging::TimeValue t{velund::CivilTime{2026, 5, 1, 18, 0, 0, 0}};
    EXPECT_NE(line({"konvertiert", t}).find(" konvertiert=2026-05-01T18:00:00.000Z\n"), std::string::npos);
}

// Only the attribute named "source" is changed, down to its last path component; an empty path
// becomes ".".
TEST(LogLine, ReplacerShortensOnlySource) {
    Attr source{"source", "/a/b/c.cpp:9"};
    logging::replacer(source);
    EXPECT_EQ(std::get<std::string>(source.value.v), "c.cpp:9");
    Attr other{"path", "/a/b/c.cpp:9"};
    logging::replacer(other);
    EXPECT_EQ(std::get<std::string>(other.value.v), "/a/b/c.cpp:9");
    Attr empty{"source", ":0"};
    logging::replacer(empty);
    EXPECT_EQ(std::get<std::string>(empty.value.v), ".:0");
}

// Reads until end of file or an error; on a pipe, end of file comes only once every write end is
// closed.
std::string readAll(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// Four threads write 200 long lines each, two of them in batches of 20
// lines (over the size at which a batch is written early); every line must
// arrive whole.
void writeFromThreads(logging::Logger& log) {
    log.write(Level::Debug, __FILE__, __LINE__, "hidden", {});
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 200; i += 20) {
                std::optional<logging::Batch> batch;
                if (t % 2) batch.emplace();
                for (int j = i; j < i + 20; ++j)
                    log.write(Level::Info, __FILE__, __LINE__, "msg", {"t", t, "pad", std::string(5000, 'x')});
            }
        });
    for (auto& w : writers) w.join();
}

void expectWholeLines(const std::string& text) {
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    size_t lines = 0, pos = 0;
    while ((pos = text.find('\n', pos)) != std::string::npos) {
        ++lines;
        ++pos;
    }
    EXPECT_EQ(lines, 800u);
    // "xtime=" could only appear if the x padding of one line ran straight into the start of
    // another.
    EXPECT_EQ(text.find("xtime="), std::string::npos) << "lines interleaved";
    EXPECT_NE(text.find("source=logger_test.cpp:"), std::string::npos);
}

// A pipe (the console) goes through the logger's lock.
TEST(Logger, LevelsAndWholeLinesAcrossThreadsIntoAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string text;
    // The reader runs while the writers write; without it, writers would block once the pipe's
    // buffer fills with these long lines.
    std::thread reader([&] { text = readAll(fds[0]); });
    {
        // The reader sees end of file only after fds[1] is closed, which the test leaves to the
        // logger when this block ends.
        logging::Logger log(fds[1], Level::Info, true);
        writeFromThreads(log);
    }
    reader.join();
    ::close(fds[0]);
    expectWholeLines(text);
}

std::string tempLogPath() {
    char path[] = "/tmp/velund-log-XXXXXX";
    // mkstemp creates the file and opens it; only the name is kept, and an empty result makes the
    // caller's assertion fail.
    const int created = ::mkstemp(path);
    if (created < 0) return "";
    ::close(created);
    return path;
}

std::string fileText(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The marker holds no "msg=", so any later expectation that looks for a message fails visibly.
    if (fd < 0) return "<unreadable>";
    std::string text = readAll(fd);
    ::close(fd);
    return text;
}

// The log file is appended to without the lock.
TEST(Logger, WholeLinesAcrossThreadsIntoAnAppendedFile) {
    const std::string path = tempLogPath();
    ASSERT_FALSE(path.empty());
    {
        // With O_APPEND, each write goes to the current end of the file.
        logging::Logger log(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC), Level::Info, true);
        writeFromThreads(log);
    }
    const std::string text = fileText(path);
    ::unlink(path.c_str());
    expectWholeLines(text);
}

// A batch holds the thread's lines until it ends; an ERROR entry takes the
// lines before it out at once; an inner batch joins the outer one; other
// threads write straight through.
TEST(Logger, BatchWritesAThreadsLinesWhenItEnds) {
    const std::string path = tempLogPath();
    ASSERT_FALSE(path.empty());
    logging::Logger log(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC), Level::Info, true);
    {
        logging::Batch outer;
        log.write(Level::Info, __FILE__, __LINE__, "eins", {});
        {
            logging::Batch inner;
            log.write(Level::Info, __FILE__, __LINE__, "zwei", {});
        }
        // Lines from another thread bypass this thread's batch and reach the file at once.
        std::thread([&log] { log.write(Level::Info, __FILE__, __LINE__, "nebenan", {}); }).join();
        const std::string before = fileText(path);
        EXPECT_NE(before.find("msg=nebenan"), std::string::npos);
        EXPECT_EQ(before.find("msg=eins"), std::string::npos);
        EXPECT_EQ(before.find("msg=zwei"), std::string::npos);

        // The ERROR entry releases the held lines first, in the order they were written, and then
        // itself.
        log.write(Level::Error, __FILE__, __LINE__, "kaputt", {});
        const std::string atError = fileText(path);
        EXPECT_LT(atError.find("msg=nebenan"), atError.find("msg=eins"));
        EXPECT_LT(atError.find("msg=eins"), atError.find("msg=zwei"));
        EXPECT_LT(atError.find("msg=zwei"), atError.find("msg=kaputt"));

        log.write(Level::Info, __FILE__, __LINE__, "drei", {});
        EXPECT_EQ(fileText(path).find("msg=drei"), std::string::npos);
        // flush releases the thread's held lines while the batch stays open; "vier" is then held
        // again until the outer batch ends.
        logging::Batch::flush();
        EXPECT_NE(fileText(path).find("msg=drei"), std::string::npos);
        log.write(Level::Info, __FILE__, __LINE__, "vier", {});
    }
    const std::string after = fileText(path);
    ::unlink(path.c_str());
    EXPECT_NE(after.find("msg=vier\n"), std::string::npos) << after;
}

}  // namespace
