/*
 * Turns PageData into a ctemplate dictionary for the page template, and checks template text
 * against the names that dictionary can provide. fillDictionary sets plain values and shows a
 * section only where its condition holds; a section never shown stays hidden. It adds one
 * sub-dictionary per element for the event, guest, statistics and member lists. kNames lists the
 * names fillDictionary may set plus the engine's built-ins. unknownTemplateNames compares the
 * names parsed by templateMarkerNames against that list, so a name added to fillDictionary must
 * also be added to kNames.
 */
#include "pages/dictionary.h"

// ctemplate's headers use strlen without including its header.
#include <cstring>

#include <ctemplate/template_dictionary.h>

#include <algorithm>
#include <string>

namespace pages {
namespace {

using ctemplate::TemplateDictionary;
using ctemplate::TemplateString;

// Built from pointer and length, so the view needs no terminating NUL.
TemplateString ts(std::string_view s) { return TemplateString(s.data(), s.size()); }

void setValue(TemplateDictionary& d, std::string_view name, std::string_view value) {
    d.SetValue(ts(name), ts(value));
}

void showIf(TemplateDictionary& d, std::string_view name, bool show) {
    if (show) d.ShowSection(ts(name));
}

// The literal texts "true" or "false" for the three Pressed values.
const char* pressed(bool current) { return current ? "true" : "false"; }

// A stored status is shown as stored; the three known ones get a colour
// class and a symbol so they are told apart without colour as well.
struct StatusLook {
    const char* klasse;
    const char* symbol;
};
// Only exact, case-sensitive matches are known. Any other text, the empty status included, gets
// "anders" and "•".
StatusLook statusLook(std::string_view status) {
    if (status == "zugesagt") return {"ja", "✓"};
    if (status == "abgesagt") return {"nein", "✗"};
    if (status == "offen") return {"offen", "?"};
    return {"anders", "•"};
}

// Members without an own address are stored as "Default".
bool ohneEMail(std::string_view email) { return email == "Default"; }

// Must match every name fillDictionary sets and every list it adds. A template marker whose name
// is missing here is reported by unknownTemplateNames.
const std::vector<std::string> kNames = {
    // values of the page
    "Version", "EventTitle", "UserID", "UserName", "CurrentID", "UserStatus", "AppEmail", "DummyEmail",
    "AppGruppe", "AppTitle", "ErrorCode", "Txthtml", "Stats_ja", "Stats_nein", "Stats_offen", "CurrentTermin",
    "CurrentDateTime", "PressedZugesagt", "PressedAbgesagt", "PressedOffen",
    // sections of the page
    "IsAdmin", "HasEvents", "NoEvents", "HasCurrent", "NoCurrent", "HasCurrentTermin", "IsZugesagt",
    "IsAbgesagt", "IsOffen", "NoStatus", "OtherStatus", "HasErrorCode", "HasGuests", "NoGuests", "NoEventTitle",
    // lists and the names inside their elements
    "AllEvents", "ID", "Termin", "Title", "DateTime", "IsCurrent", "Guests", "Name", "EMail", "Status",
    "StatusKlasse", "StatusSymbol", "Stats", "StatsKey", "StatsValue", "OhneEMail", "MitEMail", "Mitglieder", "MitgliedAdmin", "IsSelf", "NotSelf",
    // built into the template engine
    "BI_SPACE", "BI_NEWLINE"};

}  // namespace

void fillDictionary(TemplateDictionary& d, const PageData& data) {
    setValue(d, "Version", data.Version);
    setValue(d, "EventTitle", data.EventTitle);
    d.SetIntValue("UserID", static_cast<long>(data.UserID));
    setValue(d, "UserName", data.UserName);
    d.SetIntValue("CurrentID", static_cast<long>(data.CurrentID));
    setValue(d, "UserStatus", data.UserStatus);
    setValue(d, "AppEmail", data.AppEmail);
    setValue(d, "DummyEmail", data.DummyEmail);
    setValue(d, "AppGruppe", data.AppGruppe);
    setValue(d, "AppTitle", data.AppTitle);
    setValue(d, "Txthtml", data.Txthtml);
    // With no error the value is empty and HasErrorCode stays hidden.
    setValue(d, "ErrorCode", data.ErrorCode ? std::string_view(data.ErrorCode->text) : std::string_view());
    showIf(d, "HasErrorCode", data.ErrorCode.has_value());
    showIf(d, "IsAdmin", data.IsAdmin);
    showIf(d, "NoEventTitle", data.EventTitle.empty());

    // The three known keys always get a Stats_ value, 0 when absent. E.g. Stats holding only
    // {"ja": 3} yields Stats_ja=3, Stats_nein=0, Stats_offen=0.
    for (const char* key : {"ja", "nein", "offen"}) {
        const auto it = data.Stats.find(key);
        const long count = it == data.Stats.end() ? 0 : static_cast<long>(it->second);
        d.SetIntValue(ts(std::string("Stats_") + key), count);
    }
    // Every key, known or not, also becomes one Stats row, in the map's iteration order.
    for (const auto& [key, count] : data.Stats) {
        TemplateDictionary* entry = d.AddSectionDictionary("Stats");
        setValue(*entry, "StatsKey", key);
        entry->SetIntValue("StatsValue", static_cast<long>(count));
    }

    const std::string_view status = data.UserStatus;
    showIf(d, "IsZugesagt", status == "zugesagt");
    showIf(d, "IsAbgesagt", status == "abgesagt");
    showIf(d, "IsOffen", status == "offen");
    showIf(d, "NoStatus", status.empty());
    // statusLook also answers "anders" for an empty status, so emptiness is excluded first.
    // OtherStatus thus shows only for a non-empty status outside the three known ones. The class
    // name is a const char*, hence the comparison as string_view.
    showIf(d, "OtherStatus", !status.empty() && statusLook(status).klasse == std::string_view("anders"));
    setValue(d, "PressedZugesagt", pressed(status == "zugesagt"));
    setValue(d, "PressedAbgesagt", pressed(status == "abgesagt"));
    setValue(d, "PressedOffen", pressed(status == "offen"));

    showIf(d, "HasCurrent", data.CurrentID != 0);
    showIf(d, "NoCurrent", data.CurrentID == 0);
    showIf(d, "HasEvents", !data.AllEvents.empty());
    showIf(d, "NoEvents", data.AllEvents.empty());
    // Views into the elements of data.AllEvents. They stay empty when no event has CurrentID,
    // which hides HasCurrentTermin. If several events share that ID, the last one wins.
    std::string_view currentTermin, currentDateTime;
    for (const Event& e : data.AllEvents) {
        TemplateDictionary* row = d.AddSectionDictionary("AllEvents");
        row->SetIntValue("ID", static_cast<long>(e.ID));
        setValue(*row, "Termin", e.Termin);
        setValue(*row, "Title", e.Title);
        setValue(*row, "DateTime", e.DateTime);
        if (e.ID == data.CurrentID) {
            row->ShowSection("IsCurrent");
            currentTermin = e.Termin;
            currentDateTime = e.DateTime;
        }
    }
    setValue(d, "CurrentTermin", currentTermin);
    setValue(d, "CurrentDateTime", currentDateTime);
    showIf(d, "HasCurrentTermin", !currentTermin.empty());

    showIf(d, "HasGuests", !data.Guests.empty());
    showIf(d, "NoGuests", data.Guests.empty());
    for (const Guest& g : data.Guests) {
        TemplateDictionary* row = d.AddSectionDictionary("Guests");
        // Guest and member IDs are set as text, unlike event IDs, which are set as integers.
        setValue(*row, "ID", g.ID);
        setValue(*row, "Name", g.Name);
        setValue(*row, "EMail", g.EMail);
        setValue(*row, "Status", g.Status);
        const StatusLook look = statusLook(g.Status);
        setValue(*row, "StatusKlasse", look.klasse);
        setValue(*row, "StatusSymbol", look.symbol);
        showIf(*row, "OhneEMail", ohneEMail(g.EMail));
        showIf(*row, "MitEMail", !ohneEMail(g.EMail));
    }

    // Member IDs are strings, so the user's number is compared as its decimal text: UserID 42
    // matches only "42", not "042".
    const std::string self = std::to_string(data.UserID);
    for (const Member& m : data.Mitglieder) {
        TemplateDictionary* row = d.AddSectionDictionary("Mitglieder");
        setValue(*row, "ID", m.ID);
        setValue(*row, "Name", m.Name);
        setValue(*row, "EMail", m.EMail);
        showIf(*row, "MitgliedAdmin", m.IsAdmin);
        showIf(*row, "OhneEMail", ohneEMail(m.EMail));
        showIf(*row, "MitEMail", !ohneEMail(m.EMail));
        showIf(*row, "IsSelf", m.ID == self);
        showIf(*row, "NotSelf", m.ID != self);
    }
}

const std::vector<std::string>& providedNames() { return kNames; }

// Scans "{{...}}" markers from left to right; an unclosed "{{" ends the scan. Each name is
// returned once, in the order first seen.
std::vector<std::string> templateMarkerNames(std::string_view text) {
    std::vector<std::string> names;
    size_t pos = 0;
    while ((pos = text.find("{{", pos)) != std::string_view::npos) {
        const size_t end = text.find("}}", pos + 2);
        if (end == std::string_view::npos) break;
        std::string_view marker = text.substr(pos + 2, end - pos - 2);
        pos = end + 2;
        if (marker.empty()) continue;
        const char kind = marker.front();
        if (kind == '!' || kind == '%' || kind == '=') continue;  // comment, pragma, delimiters
        // Section open, close and include markers carry their name after the sign. The ':' part
        // (modifiers) is dropped, so "{{Name:h}}" and "{{#Name}}" both give "Name".
        if (kind == '#' || kind == '/' || kind == '>') marker.remove_prefix(1);
        std::string_view name = marker.substr(0, marker.find(':'));
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        // FOO_separator is shown between the elements of the list FOO.
        constexpr std::string_view kSeparator = "_separator";
        // The strict ">" keeps a bare "_separator" as it is. "{{#Guests_separator}}" counts as
        // "Guests".
        if (name.size() > kSeparator.size() && name.ends_with(kSeparator))
            name.remove_suffix(kSeparator.size());
        if (name.empty()) continue;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    }
    return names;
}

// Names used by the template that kNames does not contain, in the order first seen; empty when all
// are known.
std::vector<std::string> unknownTemplateNames(std::string_view text) {
    std::vector<std::string> unknown;
    for (std::string& name : templateMarkerNames(text))
        if (std::find(kNames.begin(), kNames.end(), name) == kNames.end()) unknown.push_back(std::move(name));
    return unknown;
}

}  // namespace pages
