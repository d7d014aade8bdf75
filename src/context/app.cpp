/*
 * Builds a mail configuration from the settings and the current portal address on every send, then
 * hands the mail to mail::sendUserMail, either at once or later through the mail queue.
 */
#include "context/app.h"

namespace context {

mail::MailConfig App::mailConfig() const {
    mail::MailConfig c;
    c.from = settings.smtp.email;
    c.password = settings.smtp.password;
    c.host = settings.smtp.host;
    c.port = settings.smtp.port;
    c.group = settings.AppGruppenname;
    // The portal address is read on each call, so a mail built after the address was learned
    // carries it.
    c.portalUrl = portal.get();
    c.dummy = settings.AppDummymail;
    return c;
}

velund::MaybeError App::sendMail(const std::string& to, const std::string& betreff, const std::string& inhalt) const {
    return mail::sendUserMail(mailConfig(), to, betreff, inhalt);
}

void App::sendMailInBackground(std::string to, std::string betreff, std::string inhalt) const {
    // The task owns its copies; the portal address is read when it runs.
    mail::MailLabel label{to, betreff};
    // The task captures this, so the App must outlive every task still waiting in the queue.
    mailQueue->post([this, to = std::move(to), betreff = std::move(betreff),
                     inhalt = std::move(inhalt)] { sendMail(to, betreff, inhalt); },
                    std::move(label));
}

}  // namespace context
