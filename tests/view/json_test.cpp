// The JSON reply of the sign-in form.

#include <boost/json.hpp>

#include "pages/pages_fixture.h"
#include "view/page_data.h"

namespace pagestest {
namespace {

TEST(ValidationErrorsJson, EncodesLikeAStandardEncoderSafeForHtml) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> errors;
        std::string json;
    } cases[] = {
        {"no complaints", {}, "{\"errors\":{}}\n"},
        {"keys ascending, UTF-8 kept",
         {{"name", "❌ Name muss mindestens 3 Zeichen lang sein."}, {"email", "❌ Angaben zur E-Mail sind erforderlich"}},
         "{\"errors\":{\"email\":\"❌ Angaben zur E-Mail sind erforderlich\",\"name\":\"❌ Name muss mindestens 3 "
         "Zeichen "
         "lang sein.\"}}\n"},
        {"markup characters escaped",
         {{"email", "❌ ungültige Email-Adresse: <script>a&b</script>"}},
         "{\"errors\":{\"email\":\"❌ ungültige Email-Adresse: "
         "\\u003cscript\\u003ea\\u0026b\\u003c/script\\u003e\"}}\n"},
        {"quotes, backslash, control characters",
         {{"email", "\"x\"\\\n\r\t\x01\x1f\x7f"}},
         "{\"errors\":{\"email\":\"\\\"x\\\"\\\\\\n\\r\\t\\u0001\\u001f\x7f\"}}\n"},
        {"bytes that are not UTF-8",
         {{"email",
           "a\xff"
           "b\xc3"}},
         "{\"errors\":{\"email\":\"a\\ufffdb\\ufffd\"}}\n"},
        {"overlong and surrogate forms",
         {{"email", "\xc0\xaf\xed\xa0\x80"}},
         "{\"errors\":{\"email\":\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\"}}\n"},
        {"line separators", {{"email", "a\u2028b\u2029c"}}, "{\"errors\":{\"email\":\"a\\u2028b\\u2029c\"}}\n"},
        {"four-byte characters kept", {{"name", "🎉 Jö"}}, "{\"errors\":{\"name\":\"🎉 Jö\"}}\n"},
    };
    for (const Case& c : cases) {
        const std::string json = view::toJson({c.errors});
        EXPECT_EQ(json, c.json) << c.name;
        // Whatever went in, a JSON parser reads it back.
        boost::system::error_code ec;
        // Parsing with an error code instead of an exception lets the case name appear in the
        // failure.
        const boost::json::value v = boost::json::parse(json, ec);
        ASSERT_FALSE(ec) << c.name << ": " << ec.message();
        // The member count must equal the input map's size, so no key is lost or merged by
        // escaping.
        EXPECT_EQ(v.as_object().at("errors").as_object().size(), c.errors.size()) << c.name;
    }
}

// For valid UTF-8 containing markup, quotes, a backslash and a tab, parsing the reply gives back
// the original string byte for byte.
TEST(ValidationErrorsJson, ValidTextComesBackUnchanged) {
    const std::map<std::string, std::string> errors = {
        {"email", "❌ Angaben zur E-Mail sind erforderlich❌ ungültige Email-Adresse: <a&b>\"\\\t"}};
    const auto v = boost::json::parse(view::toJson({errors}));
    EXPECT_EQ(boost::json::value_to<std::string>(v.at("errors").at("email")), errors.at("email"));
}

}  // namespace
}  // namespace pagestest
