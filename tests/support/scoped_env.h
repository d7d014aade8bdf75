#pragma once
// Environment variables set for one scope, put back as they were at its end.

#include <time.h>

#include <cstdlib>
#include <string>

namespace testsupport {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { restore(); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Puts the old value back (or removes the variable) now.
    void restore() {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// The process's time zone (TZ) for one scope; the C library reads it anew.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& tz) : tz_("TZ", tz) { ::tzset(); }
    ~ScopedTimeZone() {
        tz_.restore();
        ::tzset();
    }

private:
    ScopedEnv tz_;
};

}  // namespace testsupport
