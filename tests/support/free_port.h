#pragma once
// Ports for servers that the tests start themselves.

#include <string>

namespace testsupport {

// A port on which nothing listens right now on that address: the system
// picks one, the probe socket is closed again. Throws when the address
// cannot be bound (for example "::1" without IPv6).
unsigned short freePort(const std::string& address = "127.0.0.1");

}  // namespace testsupport
