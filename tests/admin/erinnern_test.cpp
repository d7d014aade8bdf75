// Reminders to the undecided: who gets one, what it says, and the limit of
// one reminder per event every twelve hours, which lives in the database
// and so outlasts the process.

#include "admin/admin_fixture.h"
#include "pages/erinnerung.h"

namespace admintest {
namespace {

class ErinnernTest : public AdminTest {
protected:
    http::Response remind(int64_t eventId, const std::string& cookie) {
        return call(admin::handleAdminErinnern, "POST", "/admin/erinnern",
                    formEncode({{"event_id", std::to_string(eventId)}}), cookie);
    }
};

TEST_F(ErinnernTest, MailsEveryUndecidedMemberWithAnOwnAddressOnce) {
    const int64_t ada = addUser("Ada", address("ada"), true);
    const int64_t bert = addUser("Bert", address("bert"));
    const int64_t cleo = addUser("Cleo", address("cleo"));
    const int64_t dora = addUser("Dora", "Default");
    const int64_t emil = addUser("Emil", address("emil"));
    addUser("Fritz", address("fritz"));  // no registration at all: still undecided
    const int64_t event = addEvent("2031-06-07 18:30:00", "Grillen & Bier");
    const int64_t other = addEvent("2031-07-01 18:00:00", "Wandern");
    registerFor(event, ada, "zugesagt");
    registerFor(event, bert, "offen");
    registerFor(event, cleo, "abgesagt");
    registerFor(event, dora, "offen");  // no address of her own
    registerFor(event, emil, "offen");
    registerFor(other, bert, "zugesagt");  // another event's answer counts not
    const std::string cookie = signIn(ada);

    auto undecided = pages::erinnerung::undecidedAddresses(db(), event);
    ASSERT_TRUE(undecided.ok());
    EXPECT_EQ(*undecided, (std::vector<std::string>{address("bert"), address("emil"), address("fritz")}));

    http::Response w = remind(event, cookie);
    EXPECT_EQ(w.status(), 303u) << w.body();
    EXPECT_EQ(w.header("Location"), "/?event_id=" + std::to_string(event) + "&erinnert=3#erinnern");
    const std::vector<Mail> mails = newMails();
    EXPECT_EQ(recipients(mails), (std::vector<std::string>{address("bert"), address("emil"), address("fritz")}));
    for (const Mail& m : mails) {
        EXPECT_NE(m.subject.find("Erinnerung: Grillen & Bier"), std::string::npos) << m.subject;
        EXPECT_NE(m.body.find("07.06.2031 18:30 Uhr"), std::string::npos) << m.body;
        EXPECT_NE(m.body.find("Grillen &amp; Bier"), std::string::npos) << m.body;
        EXPECT_NE(m.body.find("http://portal.test/?event_id=" + std::to_string(event)), std::string::npos) << m.body;
    }
    const std::string log = logSinceStart();
    EXPECT_TRUE(hasEntry(log, "INFO", "\"Unentschlossene erinnert\"")) << log;
    EXPECT_NE(log.find("event_id=" + std::to_string(event) + " Empfänger=3"), std::string::npos) << log;

    // Within twelve hours: nothing goes out, the page shows when it may.
    w = remind(event, cookie);
    EXPECT_EQ(w.header("Location"), "/?event_id=" + std::to_string(event) + "#erinnern");
    EXPECT_TRUE(newMails().empty());
    auto next = pages::erinnerung::nextPossible(db(), event, std::time(nullptr));
    ASSERT_TRUE(next.ok());
    ASSERT_TRUE(next->has_value());
    EXPECT_GT(**next, std::time(nullptr) + 11 * 3600);
    EXPECT_LE(**next, std::time(nullptr) + 12 * 3600);

    // Another event has its own limit.
    w = remind(other, cookie);
    EXPECT_EQ(recipients(newMails()).size(), 4u) << "Ada, Cleo, Emil and Fritz have not answered it";
}

// A restart must not reset the limit: a new App with a new queue, as a new
// process would have, reads the time of the last reminder from the database.
TEST_F(ErinnernTest, LimitHoldsAcrossARestartAndEndsAfterTwelveHours) {
    const int64_t ada = addUser("Ada", address("ada"), true);
    const int64_t bert = addUser("Bert", address("bert"));
    const int64_t event = addEvent("2031-06-07 18:30:00", "Grillen");
    registerFor(event, ada, "zugesagt");
    registerFor(event, bert, "offen");
    const std::string cookie = signIn(ada);
    ASSERT_EQ(remind(event, cookie).header("Location"), "/?event_id=" + std::to_string(event) + "&erinnert=1#erinnern");
    ASSERT_EQ(newMails().size(), 1u);
    {
        mail::MailQueue otherQueue{2};
        context::App restarted;
        restarted.settings = app.settings;
        restarted.db = &db();
        restarted.mailQueue = &otherQueue;
        http::BeastRequest req;
        req.method_string("POST");
        req.target("/admin/erinnern");
        req.version(11);
        req.set(http::beast_http::field::host, "portal.test");
        req.set(http::beast_http::field::cookie, cookie);
        req.set(http::beast_http::field::content_type, "application/x-www-form-urlencoded");
        req.body() = formEncode({{"event_id", std::to_string(event)}});
        req.prepare_payload();
        http::Request r(std::move(req), "127.0.0.1:5000");
        http::Response w;
        admin::handleAdminErinnern(restarted, r, w);
        otherQueue.drain();
        EXPECT_EQ(w.header("Location"), "/?event_id=" + std::to_string(event) + "#erinnern");
    }
    EXPECT_TRUE(newMails().empty());

    // Twelve hours and a minute later the next reminder may go out.
    ASSERT_TRUE(db().exec("UPDATE reminders SET sent_at = sent_at - INTERVAL 721 MINUTE").ok());
    EXPECT_EQ(remind(event, cookie).header("Location"), "/?event_id=" + std::to_string(event) + "&erinnert=1#erinnern");
    EXPECT_EQ(newMails().size(), 1u);
}

TEST_F(ErinnernTest, NobodyUndecidedKeepsTheSlotFree) {
    const int64_t ada = addUser("Ada", address("ada"), true);
    const int64_t event = addEvent("2031-06-07 18:30:00", "Grillen");
    registerFor(event, ada, "zugesagt");
    const std::string cookie = signIn(ada);
    EXPECT_EQ(remind(event, cookie).header("Location"), "/?event_id=" + std::to_string(event) + "&erinnert=0#erinnern");
    EXPECT_TRUE(newMails().empty());
    EXPECT_EQ(value("SELECT COUNT(*) FROM reminders"), "0");

    http::Response w = remind(99999, cookie);
    EXPECT_EQ(w.status(), 404u);
    EXPECT_EQ(w.body(), "Treffen nicht gefunden\n");
}

}  // namespace
}  // namespace admintest
