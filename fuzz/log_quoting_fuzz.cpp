// Whatever a value holds, its quoted form is one line: no raw line break
// may reach the log file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "logging/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string value(reinterpret_cast<const char*>(data), size);
    std::string out;
    logging::appendQuoted(out, value);
    if (out.find('\n') != std::string::npos || out.find('\r') != std::string::npos) std::abort();
    std::string line = logging::Logger::format(velund::CivilTime{}, 0, logging::Level::Info, "f.cpp", 1, value,
                                               {logging::attr(value, value)});
    if (line.find('\n') != line.size() - 1) std::abort();
    return 0;
}
