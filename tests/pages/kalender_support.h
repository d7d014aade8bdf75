#pragma once
// Calendar files read back through a real parser: Python's icalendar package
// (tests/pages/ical_check.py), one JSON object per event.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "pages_fixture.h"
#include "support/scoped_env.h"

namespace pagestest {

struct ParsedEvent {
    std::string uid, summary, start, end, sequence, modified, url;
};

struct Parsed {
    std::vector<ParsedEvent> events;
    std::string problems;  // parser errors and zone mismatches
};

inline Parsed parseCalendar(const std::string& text) {
    TempDir dir;
    const fs::path file = dir.path() / "kalender.ics";
    writeFile(file, text);
    const std::string command =
        "/usr/bin/python3 " + sourceDir() + "/tests/pages/ical_check.py " + file.string() + " 2>&1";
    Parsed out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        out.problems = "python3 did not start";
        return out;
    }
    std::string all;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) all.append(buf, n);
    const int status = ::pclose(pipe);
    if (status != 0) out.problems += "parser failed: " + all;
    std::istringstream lines(all);
    std::string line;
    while (std::getline(lines, line)) {
        boost::system::error_code ec;
        const boost::json::value v = boost::json::parse(line, ec);
        if (ec || !v.is_object()) {
            out.problems += line + "\n";
            continue;
        }
        const auto& o = v.as_object();
        if (o.contains("mismatch")) {
            out.problems += "zone mismatch: " + std::string(o.at("mismatch").as_string()) + "\n";
            continue;
        }
        auto s = [&o](const char* key) { return std::string(o.at(key).as_string()); };
        out.events.push_back({s("uid"), s("summary"), s("start"), s("end"), s("sequence"), s("modified"), s("url")});
    }
    return out;
}

// Every content line ends in CR LF and has at most 75 octets; continuation
// lines start with a blank. Returns the first broken line.
inline std::string brokenLine(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) return "no CR LF at the end: " + text.substr(pos);
        const std::string line = text.substr(pos, end - pos);
        if (line.size() > 75) return "longer than 75 octets: " + line;
        if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos)
            return "bare line break: " + line;
        pos = end + 2;
    }
    return {};
}

// Sets the process's time zone for the life of the object.
using ScopedZone = testsupport::ScopedTimeZone;

}  // namespace pagestest
