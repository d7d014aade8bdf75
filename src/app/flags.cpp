/*
 * Parses the command-line flags by hand: one or two dashes, -name=value or -name value for the
 * text flag, and bare or =bool for the switch. Parsing ends at the first non-flag argument or
 * "--". An unknown name or bad value returns an Error outcome at once, and -h or -help returns
 * Help, ignoring anything after it.
 */
#include "app/flags.h"

#include <optional>

namespace app {
namespace {

constexpr const char* kLoglevelUsage = "loglevel info | debug";
constexpr const char* kNostartUsage = "Schalter für Testläufe: verhindert den Start des Servers im Container";

// Only these twelve spellings count. "yes", "on" or "2" give nullopt, which makes -nostart=… an
// error.
std::optional<bool> parseBool(std::string_view s) {
    if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
    return std::nullopt;
}

}  // namespace

FlagOutcome parseFlags(const std::vector<std::string>& args) {
    FlagOutcome out;
    // Sets the kind and returns a copy of out, so an Error outcome still carries the flags parsed
    // before the bad one.
    auto fail = [&out](std::string error) {
        out.kind = FlagOutcome::Kind::Error;
        out.error = std::move(error);
        return out;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // A lone "-" is too short to be a flag. Like any argument without a leading dash, it ends
        // parsing here.
        if (arg.size() < 2 || arg[0] != '-') break;  // first non-flag argument
        size_t dashes = arg[1] == '-' ? 2 : 1;
        if (dashes == 2 && arg.size() == 2) break;  // "--" ends the flags
        std::string_view body = arg.substr(dashes);
        // Rejects forms such as "---x", "-=x" or "--=x", which would otherwise yield an odd or
        // empty name.
        if (body.empty() || body[0] == '-' || body[0] == '=') return fail("fehlerhafte Option: " + std::string(arg));

        size_t eq = body.find('=');
        std::string_view name = body.substr(0, eq);
        std::optional<std::string_view> value;
        if (eq != std::string_view::npos) value = body.substr(eq + 1);

        if (name == "loglevel") {
            if (!value) {
                if (i + 1 >= args.size()) return fail("Option braucht einen Wert: -loglevel");
                // The next argument is taken even if it starts with a dash: "-loglevel -nostart"
                // sets loglevel to "-nostart".
                value = args[++i];
            }
            out.flags.loglevel = std::string(*value);
        } else if (name == "nostart") {
            if (!value) {
                // The switch never consumes the next argument. "-nostart false" turns it on, and
                // "false" then ends parsing as a non-flag.
                out.flags.nostart = true;
            } else if (auto b = parseBool(*value)) {
                out.flags.nostart = *b;
            } else {
                return fail("ungültiger Wahrheitswert \"" + std::string(*value) + "\" für -nostart");
            }
        } else if (name == "h" || name == "help") {
            out.kind = FlagOutcome::Kind::Help;
            return out;
        } else {
            return fail("Option nicht definiert: -" + std::string(name));
        }
    }
    return out;
}

std::string flagUsage(std::string_view program) {
    std::string u = "Aufruf von " + std::string(program) + ":\n";
    u += "  -loglevel Text\n    \t";
    u += kLoglevelUsage;
    u += " (Standard \"info\")\n";
    u += "  -nostart\n    \t";
    u += kNostartUsage;
    u += " (Standard false)\n";
    return u;
}

std::string nostartReport(const Flags& flags) {
    // The nostart line is fixed text, not read from flags.nostart.
    return "loglevel = " + flags.loglevel + "\n" + "nostart = true\n" +
           "Zeile 170: Abbruch - nostart war auf true gesetzt\n";
}

}  // namespace app
