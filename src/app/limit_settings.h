#pragma once
// The optional settings of the login's mail limits. They have defaults, so
// they are not part of the start-up report of the required variables.

#include <string>
#include <vector>

#include "app/startup.h"
#include "context/settings.h"

namespace app {

// Reads APP_LOGIN_MAIL_GAP, APP_LOGIN_MAILS_PER_MEMBER_HOUR,
// APP_NEW_MEMBERS_PER_ADDRESS_HOUR and APP_LOGIN_MAILS_PER_HOUR. An unset or
// empty variable keeps the default; a value that is not a whole number from 0
// to 1000000 keeps it too, and a German line about it is returned so that a
// typing error does not silently switch a limit off.
std::vector<std::string> readLoginMailLimits(context::LoginMailLimits& limits, const EnvReader& read = env);

}  // namespace app
