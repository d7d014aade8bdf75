#pragma once
// The two command-line flags. A flag is written with one or two dashes; a
// text flag takes its value after "=" or as the next argument; a switch is on
// alone or with "=true" (also 1/t/T/TRUE/True, and 0/f/F/FALSE/False/false
// for off). Parsing stops at the first argument that is not a flag and after
// "--"; such arguments are ignored.

#include <string>
#include <string_view>
#include <vector>

namespace app {

struct Flags {
    std::string loglevel = "info";
    bool nostart = false;
};

struct FlagOutcome {
    enum class Kind {
        Run,    // flags parsed
        Help,   // -h or -help: print the usage, exit 0
        Error,  // unknown flag or bad value: print error and usage, exit 2
    };
    Kind kind = Kind::Run;
    Flags flags;
    std::string error;  // one line, without line break, for Kind::Error
};

// args: the arguments after the program name.
FlagOutcome parseFlags(const std::vector<std::string>& args);

// Every flag with its usage text and default, one block per flag.
std::string flagUsage(std::string_view program);

// The three lines that a run with nostart prints before it ends (status 255).
std::string nostartReport(const Flags& flags);

}  // namespace app
