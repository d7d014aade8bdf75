#include "context/app.h"

namespace context {

mail::MailConfig App::mailConfig() const {
    mail::MailConfig c;
    c.from = env("SMTP_EMAIL");
    c.password = env("SMTP_PASSWORD");
    c.host = env("SMTP_HOST");
    c.port = env("SMTP_PORT");
    c.group = settings.AppGruppenname;
    c.portalUrl = portal.get();
    c.dummy = settings.AppDummymail;
    return c;
}

velund::MaybeError App::sendMail(const std::string& to, const std::string& betreff,
                                 const std::string& inhalt) const {
    return mail::sendUserMail(mailConfig(), to, betreff, inhalt);
}

void App::sendMailInBackground(std::string to, std::string betreff, std::string inhalt) const {
    // The task owns its copies; the settings are read when it runs.
    mail::MailLabel label{to, betreff};
    mailQueue->post(
        [this, to = std::move(to), betreff = std::move(betreff), inhalt = std::move(inhalt)] {
            sendMail(to, betreff, inhalt);
        },
        std::move(label));
}

}  // namespace context
