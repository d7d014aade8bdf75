#pragma once
#include <string>

#include "core/app.h"
#include "core/http.h"

namespace auth {

// "/login": GET shows the sign-in page, POST issues a one-time code.
void handleLogin(core::App& app, const http::Request& r, http::Response& w);
// "/verify": checks name, address and code, then signs the member in.
void handleVerify(core::App& app, const http::Request& r, http::Response& w);

// The one-time code for a member with this address: eight random digits, or
// today's date (YYYYMMDD) for members without an own address.
std::string generateOTP(const core::App& app, const std::string& email);

}  // namespace auth
