#pragma once
// The overview's calendar feed address and, for administrators, the state of
// the reminder button of the shown event.

#include "core/app.h"
#include "core/http.h"
#include "pages/page_data.h"

namespace pages {

// Needs UserID, IsAdmin and CurrentID filled. A failed read is logged and
// leaves the elements in their empty state.
void fillKalenderUndErinnerung(core::App& app, const http::Request& r, PageData& data);

}  // namespace pages
