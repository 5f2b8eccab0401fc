// Which requests the live page's server answers: the Host and Origin rules on the loopback,
// and the token that another machine's browser must bring.
#include <gtest/gtest.h>

#include "access.h"

namespace {

using serve::Access;
using serve::AccessRequest;

struct Case {
    const char* what;
    // Built by aggregate order, as the rows fill it: method, Host, Origin, token, then the Cookie
    // header, which may carry other cookies.
    AccessRequest request;
    bool allowed;
};

TEST(Access, LoopbackAnswersOnlyItsOwnNamesAndOwnOrigin) {
    Access access("127.0.0.1");
    access.set_port(8018);
    EXPECT_FALSE(access.needs_token());
    EXPECT_EQ(access.page_url(), "http://127.0.0.1:8018/");
    const Case cases[] = {
        {"own address", {"GET", "127.0.0.1:8018", "", "", ""}, true},
        {"localhost", {"GET", "localhost:8018", "", "", ""}, true},
        {"another port", {"GET", "127.0.0.1:8019", "", "", ""}, false},
        {"rebound name", {"GET", "attacker.example:8018", "", "", ""}, false},
        {"no Host", {"GET", "", "", "", ""}, false},
        {"change without Origin", {"POST", "127.0.0.1:8018", "", "", ""}, false},
        {"change from own page", {"POST", "127.0.0.1:8018", "http://127.0.0.1:8018", "", ""}, true},
        {"change from localhost page", {"POST", "127.0.0.1:8018", "http://localhost:8018", "", ""}, true},
        {"change from another site", {"POST", "127.0.0.1:8018", "http://attacker.example", "", ""}, false},
        {"change from a look-alike", {"POST", "127.0.0.1:8018", "http://127.0.0.1:8018.attacker.example", "", ""}, false},
        {"read from another site", {"GET", "127.0.0.1:8018", "http://attacker.example", "", ""}, true},
    };
    // The streamed label names the row that disagreed.
    for (const Case& c : cases) EXPECT_EQ(access.check(c.request).allowed, c.allowed) << c.what;
}

TEST(Access, AnotherAddressNeedsTheTokenFromTheAddressOrItsCookie) {
    Access access("127.0.0.2", true);
    access.set_port(9000);
    ASSERT_TRUE(access.needs_token());
    const std::string url = access.page_url();
    // The token is everything after "?token=", which is 7 characters long.
    const std::string token = url.substr(url.find("?token=") + 7);
    EXPECT_EQ(url, "http://127.0.0.2:9000/?token=" + token);
    EXPECT_EQ(token.size(), 32u);
    // A second Access on the same address draws a different token.
    EXPECT_NE(token, Access("127.0.0.2", true).page_url().substr(url.find("?token=") + 7)) << "each start makes its own";

    const std::string host = "127.0.0.2:9000", cookie = "panelbench_token_9000=" + token;
    // Opened with the token: served, and the token is handed back as a strict cookie.
    const auto opened = access.check({"GET", host, "", token, ""});
    // A token given in the query is accepted and returned as an HttpOnly, SameSite=Strict cookie
    // named for port 9000.
    EXPECT_TRUE(opened.allowed);
    EXPECT_NE(opened.set_cookie.find(cookie), std::string::npos);
    EXPECT_NE(opened.set_cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_NE(opened.set_cookie.find("HttpOnly"), std::string::npos);

    // The token must match in full, and the cookie name must carry this port. A valid token still
    // does not lift the Host and Origin rules.
    const Case cases[] = {
        {"cookie", {"POST", host, "http://" + host, "", "other=1; " + cookie}, true},
        {"nothing", {"GET", host, "", "", ""}, false},
        {"wrong token", {"GET", host, "", token.substr(0, 31) + "x", ""}, false},
        {"shorter token", {"GET", host, "", token.substr(0, 16), ""}, false},
        {"another port's cookie", {"GET", host, "", "", "panelbench_token_9001=" + token}, false},
        {"token, foreign Origin", {"POST", host, "http://attacker.example", token, cookie}, false},
        {"token, foreign Host", {"GET", "attacker.example:9000", "", token, ""}, false},
        {"localhost is 127.0.0.1, not the address listened on", {"GET", "localhost:9000", "", token, ""}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(access.check(c.request).allowed, c.allowed) << c.what;
    // A refused request gets no cookie, even on a GET.
    EXPECT_EQ(access.check({"GET", host, "", "", ""}).set_cookie, "") << "a refusal hands out nothing";
}

TEST(Access, ViewOnlyShowsButChangesNothing) {
    // The third argument makes the panel view-only: reads pass, and a POST that would otherwise be
    // allowed is refused with a reason mentioning view-only.
    Access access("127.0.0.1", false, true);
    access.set_port(8018);
    EXPECT_TRUE(access.check({"GET", "127.0.0.1:8018", "", "", ""}).allowed);
    const auto change = access.check({"POST", "127.0.0.1:8018", "http://127.0.0.1:8018", "", ""});
    EXPECT_FALSE(change.allowed);
    EXPECT_NE(change.refusal.find("view-only"), std::string::npos);
}

// Wildcard addresses and host names throw std::invalid_argument. An IPv6 literal appears in
// brackets in the page URL.
TEST(Access, AddressesAreOneInterfaceGivenAsIP) {
    EXPECT_THROW(Access("0.0.0.0", true), std::invalid_argument);
    EXPECT_THROW(Access("::", true), std::invalid_argument);
    EXPECT_THROW(Access("my-laptop.local", true), std::invalid_argument);
    Access v6("::1", true);
    v6.set_port(80);
    EXPECT_EQ(v6.page_url().substr(0, 17), "http://[::1]:80/?");
}

}  // namespace
