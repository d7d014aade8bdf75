#pragma once
#include "base/error.h"
#include "storage/db.h"

namespace storage {

// The four tables, created when absent, in one execution.
extern const char* const kSchema;

// Executes the schema; the error of the failing statement, if any.
velund::MaybeError createSchema(Pool& pool);

// At start-up: on failure logs ERROR "Create Datenbank:" and returns the
// error; the caller ends the process.
velund::MaybeError setupDatabase(Pool& pool);

}  // namespace storage
