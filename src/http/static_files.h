#pragma once
// Files below a folder: the prefix is stripped from the path, the rest names a
// file inside the folder and never leads out of it.

#include <string>

#include "http/router.h"

namespace http {

Handler serveStatic(std::string folder, std::string prefix);

}  // namespace http
