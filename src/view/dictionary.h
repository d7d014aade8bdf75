#pragma once
// How a PageData record appears to the templates. ctemplate knows only
// values and sections, so everything a template has to decide is decided
// here: flags become sections shown when true, lists become sections with
// one sub-dictionary per element, and the comparisons a page needs (which
// event is the shown one, which answer is the member's) are marked.
//
// Names available everywhere:
//   values   Version EventTitle UserID UserName CurrentID UserStatus AppEmail
//            DummyEmail AppGruppe AppTitle ErrorCode Txthtml (insert with
//            :none, it is trusted HTML) Stats_ja Stats_nein Stats_offen
//            CurrentTermin CurrentDateTime (the shown event, when offered)
//            PressedZugesagt PressedAbgesagt PressedOffen ("true"/"false")
//   sections IsAdmin HasEvents NoEvents HasCurrent NoCurrent HasCurrentTermin
//            IsZugesagt IsAbgesagt IsOffen NoStatus OtherStatus HasErrorCode
//            HasGuests NoGuests NoEventTitle
//            Stats: StatsKey StatsValue (the map in key order; Stats_ja etc.
//                   read as 0 when the key is missing)
//            AllEvents: ID Termin Title DateTime, section IsCurrent
//            Guests: ID Name EMail Status StatusKlasse StatusSymbol,
//                    sections OhneEMail MitEMail
//            Mitglieder: ID Name EMail, sections MitgliedAdmin OhneEMail MitEMail
//                        IsSelf NotSelf
//
// A section that a sub-dictionary does not show is looked up in its parents,
// so names inside the lists never repeat a name of the page.

#include <string>
#include <string_view>
#include <vector>

#include "view/page_data.h"

namespace ctemplate {
class TemplateDictionary;
}

namespace view {

void fillDictionary(ctemplate::TemplateDictionary& dict, const PageData& data);

// The names a template text refers to through {{NAME}}, {{NAME:modifier}},
// {{#NAME}}, {{/NAME}} and {{>NAME}}, in order of appearance, each once.
std::vector<std::string> templateMarkerNames(std::string_view text);

// The names of templateMarkerNames that fillDictionary never sets (the
// template engine's built-ins count as set).
std::vector<std::string> unknownTemplateNames(std::string_view text);

}  // namespace view
