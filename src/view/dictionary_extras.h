#pragma once
// The overview's calendar and reminder elements, apart from the names of
// the older page elements.
//
//   values   KalenderHttps KalenderWebcal (insert with :none: the value is
//            checked to hold only URL characters, and the template engine
//            would replace a webcal: link by "#") Unentschlossene
//            NaechsteErinnerung Erinnert
//   sections HasKalender NoKalender KalenderOffen ErinnerungMoeglich ErinnerungGesperrt
//            KeineUnentschlossenen HasErinnert ErinnertEins ErinnertMehrere
//            ErinnertKeiner

#include <string>
#include <vector>

#include "view/page_data.h"

namespace ctemplate {
class TemplateDictionary;
}

namespace view {

void fillExtraDictionary(ctemplate::TemplateDictionary& d, const PageData& data);
const std::vector<std::string>& extraNames();

}  // namespace view
