#pragma once
// What a handler needs, passed by reference: settings, the database pool,
// the portal address and mail delivery.

#include <string>

#include "base/error.h"
#include "context/settings.h"
#include "mail/mail.h"
#include "storage/db.h"

namespace context {

struct App {
    Settings settings;
    storage::Pool* db = nullptr;
    PortalAddress portal;
    mail::MailQueue* mailQueue = nullptr;

    // The SMTP settings with the current portal address.
    mail::MailConfig mailConfig() const;
    // Sends on the calling thread and returns the outcome.
    velund::MaybeError sendMail(const std::string& to, const std::string& betreff, const std::string& inhalt) const;
    // Sends on the mail queue; nobody waits for it or reads its result.
    void sendMailInBackground(std::string to, std::string betreff, std::string inhalt) const;
};

}  // namespace context
