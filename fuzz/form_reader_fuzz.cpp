// Reads form values from arbitrary URL-encoded and multipart bodies.
#include <cstdint>
#include <string>

#include "http/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    // The first byte picks the body kind, the rest is the body.
    bool multipart = !input.empty() && (input[0] & 1);
    std::string body = input.empty() ? std::string() : input.substr(1);
    http::BeastRequest req;
    req.method(boost::beast::http::verb::post);
    req.target("/login?name=q&x=%zz&=&&a");
    req.set(boost::beast::http::field::content_type,
            multipart ? "multipart/form-data; boundary=XyZ" : "application/x-www-form-urlencoded");
    req.body() = body;
    http::Request r(std::move(req), "127.0.0.1:1");
    (void)r.formValue("name");
    (void)r.formValue("email");
    (void)r.queryValue("x");
    return 0;
}
