/*
 * Reads four optional login mail limits through an injectable environment reader. A default is
 * overwritten only by a valid whole number, and one German message is collected for each rejected
 * variable.
 */
#include "app/limit_settings.h"

#include <charconv>

namespace app {
namespace {

constexpr int kMaxValue = 1000000;

void readOne(const char* name, int& value, const EnvReader& read, std::vector<std::string>& problems) {
    const std::string text = read(name);
    if (text.empty()) return;
    int parsed = -1;
    // from_chars accepts no leading '+' or space, so "+5" or " 5" keeps the default with a
    // message. "-1" parses but fails the range check.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size() || parsed < 0 || parsed > kMaxValue) {
        problems.push_back(std::string("❌ ") + name + " ist keine ganze Zahl von 0 bis 1000000, es gilt " +
                           std::to_string(value));
        return;
    }
    value = parsed;
}

}  // namespace

std::vector<std::string> readLoginMailLimits(context::LoginMailLimits& limits, const EnvReader& read) {
    std::vector<std::string> problems;
    readOne("APP_LOGIN_MAIL_GAP", limits.gapSeconds, read, problems);
    readOne("APP_LOGIN_MAILS_PER_MEMBER_HOUR", limits.perMemberHour, read, problems);
    readOne("APP_NEW_MEMBERS_PER_ADDRESS_HOUR", limits.newMembersPerAddressHour, read, problems);
    readOne("APP_LOGIN_MAILS_PER_HOUR", limits.perHour, read, problems);
    return problems;
}

}  // namespace app
