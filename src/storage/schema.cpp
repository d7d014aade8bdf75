#include "storage/schema.h"

#include "logging/logger.h"

namespace storage {

// Members without an address of their own all share the stored address
// 'Default'; the unique key on real addresses therefore sits on a generated
// column that is NULL for them, and NULLs never collide.
const char* const kSchema = R"SQL(CREATE TABLE IF NOT EXISTS users (
	id INT AUTO_INCREMENT PRIMARY KEY,
	name VARCHAR(100) NOT NULL,
	email VARCHAR(100) NOT NULL,
	otp_code VARCHAR(8),
	otp_expiry DATETIME,
	is_admin BOOLEAN DEFAULT FALSE,
	-- Hilfsspalte: Ist NULL wenn email='Default', sonst gleich email
	email_filtered VARCHAR(100) AS (
		IF(email = 'Default', NULL,
			email -- Ansonsten entspricht sie der E-Mail
		)
	) PERSISTENT,
	-- REGEL 1: Name muss immer eindeutig sein (verhindert doppelte Namen generell)
	UNIQUE KEY idx_unique_name (name),
	-- REGEL 2: Echte E-Mails dürfen nur einmal vorkommen
	UNIQUE KEY idx_unique_real_email (email_filtered)
);

CREATE TABLE IF NOT EXISTS events (
	id INT AUTO_INCREMENT PRIMARY KEY,
	termin DATETIME,
	title VARCHAR(255)
);

CREATE TABLE IF NOT EXISTS registrations (
	event_id INT,
	user_id INT,
	status VARCHAR(20) DEFAULT 'offen',
	PRIMARY KEY (event_id, user_id)
);

CREATE TABLE IF NOT EXISTS sessions (
	session_id CHAR(64) PRIMARY KEY, -- Kryptografischer Hash
	user_id INT NOT NULL,
	expires_at DATETIME NOT NULL,
	INDEX (expires_at) -- Wichtig für das spätere Löschen alter Sessions
);)SQL";

// Tables of the calendar and the reminders, in a statement of their own so
// that the one above stays as it is. The feed secret is a credential like a
// session id: the SQL log hides the arguments of every statement naming
// feed_secret. Times here are UTC, so a change of the clocks does not move
// them.
const char* const kCalendarSchema = R"SQL(CREATE TABLE IF NOT EXISTS calendar_feeds (
	user_id INT PRIMARY KEY,
	feed_secret CHAR(64) NOT NULL,
	UNIQUE KEY idx_feed_secret (feed_secret)
);

CREATE TABLE IF NOT EXISTS calendar_versions (
	event_id INT PRIMARY KEY,
	termin DATETIME,
	title VARCHAR(255),
	sequence INT NOT NULL DEFAULT 0,
	modified_at DATETIME NOT NULL
);

CREATE TABLE IF NOT EXISTS reminders (
	event_id INT PRIMARY KEY,
	sent_at DATETIME NOT NULL
);)SQL";

velund::MaybeError createSchema(Pool& pool) {
    for (const char* statement : {kSchema, kCalendarSchema}) {
        auto r = pool.exec(statement);
        if (!r) return r.error();
    }
    return std::nullopt;
}

velund::MaybeError setupDatabase(Pool& pool) {
    auto err = createSchema(pool);
    if (err) LOG_ERROR("Create Datenbank:", "error", *err);
    return err;
}

}  // namespace storage
