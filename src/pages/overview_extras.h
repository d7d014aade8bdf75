#pragma once
// The overview's calendar feed address and, for administrators, the state of
// the reminder button of the shown event.

#include "context/app.h"
#include "http/message.h"
#include "view/page_data.h"

namespace pages {

// Needs UserID, IsAdmin and CurrentID filled. A failed read is logged and
// leaves the elements in their empty state.
void fillKalenderUndErinnerung(context::App& app, const http::Request& r, view::PageData& data);

}  // namespace pages
