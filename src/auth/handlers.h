#pragma once
#include <string>

#include "context/app.h"
#include "http/message.h"

namespace auth {

// "/login": GET shows the sign-in page, POST issues a one-time code.
void handleLogin(context::App& app, const http::Request& r, http::Response& w);
// "/verify": checks name, address and code, then signs the member in.
void handleVerify(context::App& app, const http::Request& r, http::Response& w);

// The one-time code for a member with this address: eight random digits, or
// today's date (YYYYMMDD) for members without an own address.
std::string generateOTP(const context::App& app, const std::string& email);

}  // namespace auth
