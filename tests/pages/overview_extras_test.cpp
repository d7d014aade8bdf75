// The overview's calendar and reminder elements, rendered with a template
// that writes each of their values on a line of its own.

#include "pages/erinnerung.h"
#include "pages/handlers.h"
#include "pages_fixture.h"

namespace pagestest {
namespace {

// Each value gets its own line. The Knopf line shows "frei", "ab" plus the next time, or "niemand"
// from its three sections.
const char* kDumpTemplate =
    "{{%AUTOESCAPE context=\"HTML\"}}"
    "Kalender={{#HasKalender}}{{KalenderHttps}}|{{KalenderWebcal:none}}{{/HasKalender}}{{#NoKalender}}keiner{{/"
    "NoKalender}}\n"
    "Unentschlossene={{Unentschlossene}}\n"
    "Knopf={{#ErinnerungMoeglich}}frei{{/ErinnerungMoeglich}}{{#ErinnerungGesperrt}}ab "
    "{{NaechsteErinnerung}}{{/ErinnerungGesperrt}}"
    "{{#KeineUnentschlossenen}}niemand{{/KeineUnentschlossenen}}\n"
    "Erinnert={{#HasErinnert}}{{Erinnert}}{{#ErinnertEins}} eins{{/ErinnertEins}}{{#ErinnertMehrere}} "
    "mehrere{{/ErinnertMehrere}}"
    "{{#ErinnertKeiner}} keiner{{/ErinnertKeiner}}{{/HasErinnert}}\n";

class OverviewExtrasTest : public OverviewTemplateTest {
protected:
    // Every test of this class renders the overview with the dump template.
    OverviewExtrasTest() : OverviewTemplateTest(kDumpTemplate) {}

    // Each view must answer 200; the rendered text is returned for comparison.
    std::string view(const std::string& session, const std::string& target) {
        http::Response w = serve(pages::handleIndex, get(target, session));
        EXPECT_EQ(w.status(), 200u) << w.body();
        return w.body();
    }
};

// The administrator sees Unentschlossene=2: Bert, who answered "offen", and Dora, who did not
// answer. Ada said yes, and Cleo has no own address. Bert, as a member, sees 0 and "niemand".
TEST_F(OverviewExtrasTest, ReminderButtonForAdministratorsShowsCountAndPause) {
    const int64_t ada = addUser("Ada", "ada@example.test", 1);
    const int64_t bert = addUser("Bert", "bert@example.test");
    addUser("Cleo", "Default");  // no own address: never counted
    addUser("Dora", "dora@example.test");
    const int64_t event = addEvent("Grillen", "2031-06-07 18:30");
    registerUser(event, ada, "zugesagt");
    registerUser(event, bert, "offen");
    const std::string target = "/?event_id=" + std::to_string(event);
    const std::string admin = signIn(ada);

    // An empty want is built at run time, because the paused button shows the next possible time.
    struct Case {
        const char* name;
        std::string session, target, setup, want;
    } cases[] = {
        {"member sees no button", signIn(bert), target, "",
         "Kalender=keiner\nUnentschlossene=0\nKnopf=niemand\nErinnert=\n"},
        {"admin, reminder possible", admin, target, "", "Kalender=keiner\nUnentschlossene=2\nKnopf=frei\nErinnert=\n"},
        {"admin after sending two", admin, target + "&erinnert=2", "",
         "Kalender=keiner\nUnentschlossene=2\nKnopf=frei\nErinnert=2 mehrere\n"},
        {"admin after sending one", admin, target + "&erinnert=1", "",
         "Kalender=keiner\nUnentschlossene=2\nKnopf=frei\nErinnert=1 eins\n"},
        {"admin after nobody", admin, target + "&erinnert=0", "",
         "Kalender=keiner\nUnentschlossene=2\nKnopf=frei\nErinnert=0 keiner\n"},
        {"nonsense count", admin, target + "&erinnert=-4", "",
         "Kalender=keiner\nUnentschlossene=2\nKnopf=frei\nErinnert=\n"},
        {"reminder an hour ago", admin, target, "1 HOUR", ""},
        {"reminder 13 hours ago", admin, target, "13 HOUR",
         "Kalender=keiner\nUnentschlossene=2\nKnopf=frei\nErinnert=\n"},
    };
    for (const Case& c : cases) {
        // Reminders are cleared first so each case starts from the same state. setup is the SQL
        // interval text, e.g. "1 HOUR".
        exec("DELETE FROM reminders");
        if (!c.setup.empty())
            exec("INSERT INTO reminders (event_id, sent_at) VALUES (?, UTC_TIMESTAMP() - INTERVAL " + c.setup + ")",
                 {event});
        std::string want = c.want;
        if (want.empty()) {
            // The expected time comes from nextPossible, taken from now.
            auto next = pages::erinnerung::nextPossible(db(), event, std::time(nullptr));
            ASSERT_TRUE(next.ok() && next->has_value()) << c.name;
            want = "Kalender=keiner\nUnentschlossene=2\nKnopf=ab " + pages::erinnerung::germanLocalText(**next) +
                   "\nErinnert=\n";
            // A reminder sent an hour ago keeps the button paused for more than ten more hours. At
            // thirteen hours ago the button is free again.
            EXPECT_GT(**next, std::time(nullptr) + 10 * 3600) << c.name;
        }
        EXPECT_EQ(view(c.session, c.target), want) << c.name;
    }
}

}  // namespace
}  // namespace pagestest
