/*
 * Fills a ctemplate dictionary for the page from PageData, and lists every name the code can set
 * so templates can be checked against it. fillDictionary sets plain values and shows sections for
 * flags. It adds one section dictionary per statistic, event, guest and member, then passes the
 * dictionary to fillExtraDictionary. templateMarkerNames scans template text for {{...}} markers.
 * unknownTemplateNames compares those names with kNames, which is built once during static
 * initialisation.
 */
#include "view/dictionary.h"
#include "view/dictionary_extras.h"

// ctemplate's headers use strlen without including its header.
#include <cstring>

#include <ctemplate/template_dictionary.h>

#include <algorithm>
#include <string>

namespace view {
namespace {

using ctemplate::TemplateDictionary;
using ctemplate::TemplateString;

// The names of the page, hashed and registered with the template engine
// once: names made at run time take a global lock of the engine each time
// they are set (an administrator's page sets some 500).
const ctemplate::StaticTemplateString kAllEvents = STS_INIT(kAllEvents, "AllEvents");
const ctemplate::StaticTemplateString kAppEmail = STS_INIT(kAppEmail, "AppEmail");
const ctemplate::StaticTemplateString kAppGruppe = STS_INIT(kAppGruppe, "AppGruppe");
const ctemplate::StaticTemplateString kAppTitle = STS_INIT(kAppTitle, "AppTitle");
const ctemplate::StaticTemplateString kCurrentDateTime = STS_INIT(kCurrentDateTime, "CurrentDateTime");
const ctemplate::StaticTemplateString kCurrentID = STS_INIT(kCurrentID, "CurrentID");
const ctemplate::StaticTemplateString kCurrentTermin = STS_INIT(kCurrentTermin, "CurrentTermin");
const ctemplate::StaticTemplateString kDateTime = STS_INIT(kDateTime, "DateTime");
const ctemplate::StaticTemplateString kDummyEmail = STS_INIT(kDummyEmail, "DummyEmail");
const ctemplate::StaticTemplateString kEMail = STS_INIT(kEMail, "EMail");
const ctemplate::StaticTemplateString kErrorCode = STS_INIT(kErrorCode, "ErrorCode");
const ctemplate::StaticTemplateString kEventTitle = STS_INIT(kEventTitle, "EventTitle");
const ctemplate::StaticTemplateString kGuests = STS_INIT(kGuests, "Guests");
const ctemplate::StaticTemplateString kHasCurrent = STS_INIT(kHasCurrent, "HasCurrent");
const ctemplate::StaticTemplateString kHasCurrentTermin = STS_INIT(kHasCurrentTermin, "HasCurrentTermin");
const ctemplate::StaticTemplateString kHasErrorCode = STS_INIT(kHasErrorCode, "HasErrorCode");
const ctemplate::StaticTemplateString kHasEvents = STS_INIT(kHasEvents, "HasEvents");
const ctemplate::StaticTemplateString kHasGuests = STS_INIT(kHasGuests, "HasGuests");
const ctemplate::StaticTemplateString kID = STS_INIT(kID, "ID");
const ctemplate::StaticTemplateString kIsAbgesagt = STS_INIT(kIsAbgesagt, "IsAbgesagt");
const ctemplate::StaticTemplateString kIsAdmin = STS_INIT(kIsAdmin, "IsAdmin");
const ctemplate::StaticTemplateString kIsCurrent = STS_INIT(kIsCurrent, "IsCurrent");
const ctemplate::StaticTemplateString kIsOffen = STS_INIT(kIsOffen, "IsOffen");
const ctemplate::StaticTemplateString kIsSelf = STS_INIT(kIsSelf, "IsSelf");
const ctemplate::StaticTemplateString kIsZugesagt = STS_INIT(kIsZugesagt, "IsZugesagt");
const ctemplate::StaticTemplateString kMitEMail = STS_INIT(kMitEMail, "MitEMail");
const ctemplate::StaticTemplateString kMitgliedAdmin = STS_INIT(kMitgliedAdmin, "MitgliedAdmin");
const ctemplate::StaticTemplateString kMitglieder = STS_INIT(kMitglieder, "Mitglieder");
const ctemplate::StaticTemplateString kName = STS_INIT(kName, "Name");
const ctemplate::StaticTemplateString kNoCurrent = STS_INIT(kNoCurrent, "NoCurrent");
const ctemplate::StaticTemplateString kNoEventTitle = STS_INIT(kNoEventTitle, "NoEventTitle");
const ctemplate::StaticTemplateString kNoEvents = STS_INIT(kNoEvents, "NoEvents");
const ctemplate::StaticTemplateString kNoGuests = STS_INIT(kNoGuests, "NoGuests");
const ctemplate::StaticTemplateString kNoStatus = STS_INIT(kNoStatus, "NoStatus");
const ctemplate::StaticTemplateString kNotSelf = STS_INIT(kNotSelf, "NotSelf");
const ctemplate::StaticTemplateString kOhneEMail = STS_INIT(kOhneEMail, "OhneEMail");
const ctemplate::StaticTemplateString kOtherStatus = STS_INIT(kOtherStatus, "OtherStatus");
const ctemplate::StaticTemplateString kPressedAbgesagt = STS_INIT(kPressedAbgesagt, "PressedAbgesagt");
const ctemplate::StaticTemplateString kPressedOffen = STS_INIT(kPressedOffen, "PressedOffen");
const ctemplate::StaticTemplateString kPressedZugesagt = STS_INIT(kPressedZugesagt, "PressedZugesagt");
const ctemplate::StaticTemplateString kStats = STS_INIT(kStats, "Stats");
const ctemplate::StaticTemplateString kStatsKey = STS_INIT(kStatsKey, "StatsKey");
const ctemplate::StaticTemplateString kStatsValue = STS_INIT(kStatsValue, "StatsValue");
const ctemplate::StaticTemplateString kStatsja = STS_INIT(kStatsja, "Stats_ja");
const ctemplate::StaticTemplateString kStatsnein = STS_INIT(kStatsnein, "Stats_nein");
const ctemplate::StaticTemplateString kStatsoffen = STS_INIT(kStatsoffen, "Stats_offen");
const ctemplate::StaticTemplateString kStatus = STS_INIT(kStatus, "Status");
const ctemplate::StaticTemplateString kStatusKlasse = STS_INIT(kStatusKlasse, "StatusKlasse");
const ctemplate::StaticTemplateString kStatusSymbol = STS_INIT(kStatusSymbol, "StatusSymbol");
const ctemplate::StaticTemplateString kTermin = STS_INIT(kTermin, "Termin");
const ctemplate::StaticTemplateString kTitle = STS_INIT(kTitle, "Title");
const ctemplate::StaticTemplateString kTxthtml = STS_INIT(kTxthtml, "Txthtml");
const ctemplate::StaticTemplateString kUserID = STS_INIT(kUserID, "UserID");
const ctemplate::StaticTemplateString kUserName = STS_INIT(kUserName, "UserName");
const ctemplate::StaticTemplateString kUserStatus = STS_INIT(kUserStatus, "UserStatus");
const ctemplate::StaticTemplateString kVersion = STS_INIT(kVersion, "Version");

// Passes pointer and length, so the string_view need not end in a NUL.
TemplateString ts(std::string_view s) { return TemplateString(s.data(), s.size()); }

void setValue(TemplateDictionary& d, const TemplateString& name, std::string_view value) {
    d.SetValue(name, ts(value));
}

// Only ever shows a section: ctemplate sections stay hidden unless shown, so false leaves the
// dictionary unchanged.
void showIf(TemplateDictionary& d, const TemplateString& name, bool show) {
    if (show) d.ShowSection(name);
}

// Yields the literal words "true" or "false" as template values.
const char* pressed(bool current) { return current ? "true" : "false"; }

// A stored status is shown as stored; the three known ones get a colour
// class and a symbol so they are told apart without colour as well.
struct StatusLook {
    const char* klasse;
    const char* symbol;
};
// Exact, case-sensitive match: "Zugesagt" or any other stored text falls through to the "anders"
// look with the bullet symbol.
StatusLook statusLook(std::string_view status) {
    if (status == "zugesagt") return {"ja", "✓"};
    if (status == "abgesagt") return {"nein", "✗"};
    if (status == "offen") return {"offen", "?"};
    return {"anders", "•"};
}

// Members without an own address are stored as "Default".
bool ohneEMail(std::string_view email) { return email == "Default"; }

// Every name the code sets, for the check of the templates: the names
// above and the two the template engine itself provides.
const std::vector<std::string> kNames = [] {
    // The engine supplies these two names itself, so markers for them are not reported as unknown.
    std::vector<std::string> names{"BI_SPACE", "BI_NEWLINE"};
    for (const ctemplate::StaticTemplateString* name :
         {// values of the page
          &kVersion, &kEventTitle, &kUserID, &kUserName, &kCurrentID, &kUserStatus, &kAppEmail, &kDummyEmail,
          &kAppGruppe, &kAppTitle, &kErrorCode, &kTxthtml, &kStatsja, &kStatsnein, &kStatsoffen, &kCurrentTermin,
          &kCurrentDateTime, &kPressedZugesagt, &kPressedAbgesagt, &kPressedOffen,
          // sections of the page
          &kIsAdmin, &kHasEvents, &kNoEvents, &kHasCurrent, &kNoCurrent, &kHasCurrentTermin, &kIsZugesagt, &kIsAbgesagt,
          &kIsOffen, &kNoStatus, &kOtherStatus, &kHasErrorCode, &kHasGuests, &kNoGuests, &kNoEventTitle,
          // lists and the names inside their elements
          &kAllEvents, &kID, &kTermin, &kTitle, &kDateTime, &kIsCurrent, &kGuests, &kName, &kEMail, &kStatus,
          &kStatusKlasse, &kStatusSymbol, &kStats, &kStatsKey, &kStatsValue, &kOhneEMail, &kMitEMail, &kMitglieder,
          &kMitgliedAdmin, &kIsSelf, &kNotSelf}) {
        // Reads back the text each static name was registered with.
        const TemplateString s(*name);
        names.emplace_back(s.data(), s.size());
    }
    // Names set by fillExtraDictionary are appended so templates using them pass the check; since
    // kNames is built during static initialisation, extraNames is called then.
    for (const std::string& name : extraNames()) names.push_back(name);
    return names;
}();

}  // namespace

// fillExtraDictionary runs last, after every value and section below has been set.
void fillDictionary(TemplateDictionary& d, const PageData& data) {
    setValue(d, kVersion, data.Version);
    setValue(d, kEventTitle, data.EventTitle);
    d.SetIntValue(kUserID, static_cast<long>(data.UserID));
    setValue(d, kUserName, data.UserName);
    d.SetIntValue(kCurrentID, static_cast<long>(data.CurrentID));
    setValue(d, kUserStatus, data.UserStatus);
    setValue(d, kAppEmail, data.AppEmail);
    setValue(d, kDummyEmail, data.DummyEmail);
    setValue(d, kAppGruppe, data.AppGruppe);
    setValue(d, kAppTitle, data.AppTitle);
    setValue(d, kTxthtml, data.Txthtml);
    // An absent error code still sets ErrorCode, to empty text, while HasErrorCode stays hidden.
    setValue(d, kErrorCode, data.ErrorCode ? std::string_view(data.ErrorCode->text) : std::string_view());
    showIf(d, kHasErrorCode, data.ErrorCode.has_value());
    showIf(d, kIsAdmin, data.IsAdmin);
    // The EventTitle value above is set either way; only this section depends on it being empty.
    showIf(d, kNoEventTitle, data.EventTitle.empty());

    // The three known counts always get a value, 0 when the key is missing: Stats {"ja": 3} gives
    // Stats_ja 3, Stats_nein 0, Stats_offen 0.
    for (const auto& [key, name] : {std::pair{"ja", kStatsja}, {"nein", kStatsnein}, {"offen", kStatsoffen}}) {
        const auto it = data.Stats.find(key);
        d.SetIntValue(name, it == data.Stats.end() ? 0 : static_cast<long>(it->second));
    }
    // Every entry, including keys other than the three above, also becomes one Stats list element,
    // in the map's iteration order.
    for (const auto& [key, count] : data.Stats) {
        TemplateDictionary* entry = d.AddSectionDictionary(kStats);
        setValue(*entry, kStatsKey, key);
        entry->SetIntValue(kStatsValue, static_cast<long>(count));
    }

    const std::string_view status = data.UserStatus;
    showIf(d, kIsZugesagt, status == "zugesagt");
    showIf(d, kIsAbgesagt, status == "abgesagt");
    showIf(d, kIsOffen, status == "offen");
    showIf(d, kNoStatus, status.empty());
    // A non-empty status outside the three known ones, such as "vielleicht", shows OtherStatus. An
    // empty status shows NoStatus instead. So exactly one of the five status sections is shown.
    showIf(d, kOtherStatus, !status.empty() && statusLook(status).klasse == std::string_view("anders"));
    setValue(d, kPressedZugesagt, pressed(status == "zugesagt"));
    setValue(d, kPressedAbgesagt, pressed(status == "abgesagt"));
    setValue(d, kPressedOffen, pressed(status == "offen"));

    // CurrentID 0 means no current event is selected.
    showIf(d, kHasCurrent, data.CurrentID != 0);
    showIf(d, kNoCurrent, data.CurrentID == 0);
    showIf(d, kHasEvents, !data.AllEvents.empty());
    showIf(d, kNoEvents, data.AllEvents.empty());
    // These views point into the matching event's strings, which live in data for the whole call.
    std::string_view currentTermin, currentDateTime;
    for (const Event& e : data.AllEvents) {
        TemplateDictionary* row = d.AddSectionDictionary(kAllEvents);
        row->SetIntValue(kID, static_cast<long>(e.ID));
        setValue(*row, kTermin, e.Termin);
        setValue(*row, kTitle, e.Title);
        setValue(*row, kDateTime, e.DateTime);
        // If several events share CurrentID, each is marked IsCurrent and the last one's Termin
        // and DateTime win.
        if (e.ID == data.CurrentID) {
            row->ShowSection(kIsCurrent);
            currentTermin = e.Termin;
            currentDateTime = e.DateTime;
        }
    }
    // When no event matches, both stay empty and HasCurrentTermin is hidden.
    setValue(d, kCurrentTermin, currentTermin);
    setValue(d, kCurrentDateTime, currentDateTime);
    showIf(d, kHasCurrentTermin, !currentTermin.empty());

    showIf(d, kHasGuests, !data.Guests.empty());
    showIf(d, kNoGuests, data.Guests.empty());
    for (const Guest& g : data.Guests) {
        TemplateDictionary* row = d.AddSectionDictionary(kGuests);
        // Guest ids are set as text, unlike event ids, which go through SetIntValue.
        setValue(*row, kID, g.ID);
        setValue(*row, kName, g.Name);
        setValue(*row, kEMail, g.EMail);
        setValue(*row, kStatus, g.Status);
        // Status keeps the stored text; only the colour class and symbol are derived from it.
        const StatusLook look = statusLook(g.Status);
        setValue(*row, kStatusKlasse, look.klasse);
        setValue(*row, kStatusSymbol, look.symbol);
        // OhneEMail and MitEMail are complementary, so each guest row shows exactly one of them.
        showIf(*row, kOhneEMail, ohneEMail(g.EMail));
        showIf(*row, kMitEMail, !ohneEMail(g.EMail));
    }

    // Member ids are compared as text, so UserID is formatted once here: UserID 7 matches a member
    // ID "7" but not "07".
    const std::string self = std::to_string(data.UserID);
    for (const Member& m : data.Mitglieder) {
        TemplateDictionary* row = d.AddSectionDictionary(kMitglieder);
        setValue(*row, kID, m.ID);
        setValue(*row, kName, m.Name);
        setValue(*row, kEMail, m.EMail);
        // A member without an own address never passes the administrator
        // check, whatever flag an older version stored for them.
        showIf(*row, kMitgliedAdmin, m.IsAdmin && !ohneEMail(m.EMail));
        showIf(*row, kOhneEMail, ohneEMail(m.EMail));
        showIf(*row, kMitEMail, !ohneEMail(m.EMail));
        // Exactly one of IsSelf and NotSelf shows in each member row.
        showIf(*row, kIsSelf, m.ID == self);
        showIf(*row, kNotSelf, m.ID != self);
    }
    fillExtraDictionary(d, data);
}

std::vector<std::string> templateMarkerNames(std::string_view text) {
    std::vector<std::string> names;
    size_t pos = 0;
    while ((pos = text.find("{{", pos)) != std::string_view::npos) {
        const size_t end = text.find("}}", pos + 2);
        // An unclosed "{{" ends the scan; nothing after it is read.
        if (end == std::string_view::npos) break;
        std::string_view marker = text.substr(pos + 2, end - pos - 2);
        // Scanning resumes after the closing braces, so no marker is read twice.
        pos = end + 2;
        if (marker.empty()) continue;
        const char kind = marker.front();
        if (kind == '!' || kind == '%' || kind == '=') continue;  // comment, pragma, delimiters
        if (kind == '#' || kind == '/' || kind == '>') marker.remove_prefix(1);
        std::string_view name = marker.substr(0, marker.find(':'));
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        // FOO_separator is shown between the elements of the list FOO.
        constexpr std::string_view kSeparator = "_separator";
        // Example: "AllEvents_separator" counts as AllEvents, while a name that is only
        // "_separator" stays as it is.
        if (name.size() > kSeparator.size() && name.ends_with(kSeparator)) name.remove_suffix(kSeparator.size());
        if (name.empty()) continue;
        // A linear search keeps first-seen order and drops repeats.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    }
    return names;
}

// Returns the names the template uses that are not in kNames, in the order the scan found them; an
// empty result means every marker name is known.
std::vector<std::string> unknownTemplateNames(std::string_view text) {
    std::vector<std::string> unknown;
    for (std::string& name : templateMarkerNames(text))
        if (std::find(kNames.begin(), kNames.end(), name) == kNames.end()) unknown.push_back(std::move(name));
    return unknown;
}

}  // namespace view
