/*
 * Copies the overview page's calendar-feed and reminder fields of a PageData into a template
 * dictionary. Each value is set, and each condition becomes a section that is shown only when it
 * holds. The pairs HasKalender/NoKalender and
 * ErinnerungGesperrt/ErinnerungMoeglich/KeineUnentschlossenen never show together. extraNames
 * lists the fifteen names fillExtraDictionary sets.
 */
#include "view/dictionary_extras.h"

// ctemplate's headers use strlen without including its header.
#include <cstring>

#include <ctemplate/template_dictionary.h>

#include <string_view>

namespace view {
namespace {

using ctemplate::TemplateDictionary;

// Only characters of a plain URL: the webcal address is inserted unescaped.
bool plainUrl(std::string_view url) {
    // An empty string has no characters to reject, so it passes.
    for (char c : url) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' ||
                        c == '/' || c == '.' || c == '-' || c == '_' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

// A section is only ever shown, never hidden, so a false flag just leaves it unset.
void show(TemplateDictionary& d, const char* name, bool when) {
    if (when) d.ShowSection(name);
}

}  // namespace

void fillExtraDictionary(TemplateDictionary& d, const PageData& data) {
    // Only KalenderWebcal is checked for URL characters. If either value fails, both values are
    // set to "" and NoKalender is shown.
    const bool kalender = !data.KalenderHttps.empty() && plainUrl(data.KalenderWebcal);
    d.SetValue("KalenderHttps", kalender ? data.KalenderHttps : "");
    d.SetValue("KalenderWebcal", kalender ? data.KalenderWebcal : "");
    show(d, "HasKalender", kalender);
    show(d, "NoKalender", !kalender);
    show(d, "KalenderOffen", data.KalenderOffen);

    d.SetIntValue("Unentschlossene", static_cast<long>(data.Unentschlossene));
    d.SetValue("NaechsteErinnerung", data.NaechsteErinnerung);
    // A non-empty time means the reminder is locked, and that overrides the count. With an empty
    // time and Unentschlossene 3, only ErinnerungMoeglich is shown; with 0, only
    // KeineUnentschlossenen is shown.
    const bool gesperrt = !data.NaechsteErinnerung.empty();
    show(d, "ErinnerungGesperrt", gesperrt);
    show(d, "ErinnerungMoeglich", !gesperrt && data.Unentschlossene > 0);
    show(d, "KeineUnentschlossenen", !gesperrt && data.Unentschlossene == 0);

    // With no reminder sent, the value reads 0 and none of the four Erinnert sections is shown.
    // With Erinnert 1, HasErinnert and ErinnertEins are shown.
    const int64_t erinnert = data.Erinnert.value_or(0);
    d.SetIntValue("Erinnert", static_cast<long>(erinnert));
    show(d, "HasErinnert", data.Erinnert.has_value());
    show(d, "ErinnertEins", data.Erinnert && erinnert == 1);
    show(d, "ErinnertMehrere", data.Erinnert && erinnert > 1);
    show(d, "ErinnertKeiner", data.Erinnert && erinnert == 0);
}

const std::vector<std::string>& extraNames() {
    static const std::vector<std::string> names{
        "KalenderHttps",         "KalenderWebcal", "Unentschlossene", "NaechsteErinnerung", "Erinnert",
        "HasKalender",           "NoKalender",     "KalenderOffen",   "ErinnerungMoeglich", "ErinnerungGesperrt",
        "KeineUnentschlossenen", "HasErinnert",    "ErinnertEins",    "ErinnertMehrere",    "ErinnertKeiner"};
    return names;
}

}  // namespace view
