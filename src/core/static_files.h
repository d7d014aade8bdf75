#pragma once
// Files below a folder: the prefix is stripped from the path, the rest names a
// file inside the folder and never leads out of it.

#include <string>

#include "core/router.h"

namespace core {

Handler serveStatic(std::string folder, std::string prefix);

}  // namespace core
