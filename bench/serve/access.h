// Who may use the live page. Every request must name this server in its Host (another name
// is how a web page reaches a local server by DNS rebinding), and one that changes the panel
// must come from this server's own page (a present, matching Origin; a foreign one is another
// site's page, and one without is no page of this server's).
// On the loopback (the default) that is all. Listening on an address other machines reach,
// every request must also carry the secret token made at start: in the address the person
// opens (`?token=...`), after which the browser sends it back as a cookie that no other site's
// request carries. Without it nothing is served and nothing changes. A view-only page may
// look but changes nothing.
#pragma once

#include <string>

namespace serve {

// What of a request the rules look at.
struct AccessRequest {
    std::string method;
    std::string host;         // the Host header
    std::string origin;       // the Origin header, "" when absent
    std::string given_token;  // the `token` of the address, "" when absent
    std::string cookies;      // the Cookie header, "" when absent
};

struct AccessVerdict {
    bool allowed = false;
    std::string refusal;     // why not (sent with 403)
    std::string set_cookie;  // a Set-Cookie value to send with an allowed answer, or ""
};

class Access {
public:
    // `address` is the one listened on; with `with_token` a token is made and required.
    // Throws std::invalid_argument when the address is no IP address of one interface
    // (a name, or a wildcard such as 0.0.0.0, which has no one Host to check).
    explicit Access(std::string address, bool with_token = false, bool view_only = false);

    // Call once the port is known (it is part of Host and Origin).
    void set_port(int port) { port_ = port; }
    const std::string& address() const { return address_; }
    bool view_only() const { return view_only_; }
    bool needs_token() const { return !token_.empty(); }
    // The address a person opens: with the token when one is needed.
    std::string page_url() const;

    AccessVerdict check(const AccessRequest& request) const;

private:
    std::string authority(const std::string& host) const;  // "host:port", an IPv6 host in brackets
    bool own_authority(const std::string& text) const;
    std::string cookie_name() const;
    bool token_matches(const std::string& given) const;

    std::string address_;
    bool view_only_ = false;
    std::string token_;  // "" on the plain loopback
    int port_ = 0;
};

// 128 random bits from the system's generator, as 32 hexadecimal digits.
std::string make_token();

}  // namespace serve
