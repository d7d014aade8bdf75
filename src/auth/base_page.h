#pragma once
// The part of a page record that every page shares: its title, the group,
// the addresses shown in the footer and the version.

#include <string>

#include "context/app.h"
#include "view/page_data.h"

namespace auth {

view::PageData basePage(const context::App& app, std::string title);

}  // namespace auth
