/*
 * Finds a free TCP port by binding an acceptor to port 0 on the address and reading back the port
 * the system chose.
 */
#include "support/free_port.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace testsupport {

unsigned short freePort(const std::string& address) {
    namespace asio = boost::asio;
    asio::io_context ioc;
    asio::ip::tcp::acceptor probe(ioc, asio::ip::tcp::endpoint(asio::ip::make_address(address), 0));
    return probe.local_endpoint().port();
}

}  // namespace testsupport
