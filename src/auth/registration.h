#pragma once
// Members who join after events were created: without an entry they would
// be missing from the "offen" counts and the participant lists of events
// they can still attend.

#include <cstdint>

#include "base/error.h"
#include "context/app.h"

namespace auth {

// Enters the member as "offen" for every event whose date lies after the
// current local minute and that has no entry for the member yet. Existing
// entries, whatever their status, stay as they are; past events are not
// touched.
velund::MaybeError registerForFutureEvents(context::App& app, int64_t userId);

}  // namespace auth
