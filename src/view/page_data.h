#pragma once
// The records handed to the page templates. Each request builds its own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace view {

struct Event {
    int64_t ID = 0;
    std::string Termin;  // "07.06.2026 18:30 Uhr"
    std::string Title;
    std::string DateTime;  // "2026-06-07T18:30"
};

struct Guest {
    std::string ID;
    std::string Name;
    std::string EMail;
    std::string Status;
};

struct Member {
    std::string ID;
    std::string Name;
    std::string EMail;
    bool IsAdmin = false;
};

struct PageData {
    std::string Version;
    std::string EventTitle;
    int64_t UserID = 0;
    std::string UserName;
    bool IsAdmin = false;
    std::map<std::string, int64_t> Stats;
    std::vector<Member> Mitglieder;
    std::vector<Guest> Guests;
    std::vector<Event> AllEvents;
    int64_t CurrentID = 0;
    std::string UserStatus;
    std::optional<velund::Error> ErrorCode;
    std::string AppEmail;
    std::string DummyEmail;
    std::string AppGruppe;
    std::string AppTitle;
    std::string Txthtml;  // trusted HTML, inserted unescaped

    // The member's calendar feed (empty until the member asks for one) and,
    // for administrators, the reminder button of the shown event.
    std::string KalenderHttps;
    std::string KalenderWebcal;
    bool KalenderOffen = false;       // the feed's section is shown open
    int64_t Unentschlossene = 0;      // would get a reminder now
    std::string NaechsteErinnerung;   // "17.12.2026 21:45 Uhr"; empty when possible now
    std::optional<int64_t> Erinnert;  // how many the reminder just sent reached
};

// The JSON reply of the sign-in form: {"errors":{"email":"…","name":"…"}}.
struct ValidationErrors {
    std::map<std::string, std::string> Errors;
};

// Keys in ascending order, "<", ">" and "&" as \u003c, \u003e, \u0026,
// followed by a line feed.
std::string toJson(const ValidationErrors& v);

}  // namespace view
