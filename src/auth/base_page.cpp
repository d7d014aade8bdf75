/*
 * Builds the shared page fields from the settings; the version text joins Version and BuildDate
 * with " vom ".
 */
#include "auth/base_page.h"

#include <utility>

#include "context/settings.h"

namespace auth {

view::PageData basePage(const context::App& app, std::string title) {
    view::PageData data;
    data.AppTitle = std::move(title);
    data.AppGruppe = app.settings.AppGruppenname;
    data.DummyEmail = app.settings.AppDummymail;
    data.AppEmail = app.settings.smtp.email;
    data.Version = std::string(context::Version) + " vom " + context::BuildDate;
    return data;
}

}  // namespace auth
