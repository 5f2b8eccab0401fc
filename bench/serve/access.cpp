#include "access.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>

namespace serve {
namespace {

// One cookie's value from a Cookie header ("a=1; b=2"), or "" when absent.
std::string cookie_value(const std::string& cookies, const std::string& name) {
    for (size_t start = 0; start < cookies.size();) {
        size_t end = cookies.find(';', start);
        if (end == std::string::npos) end = cookies.size();
        size_t first = cookies.find_first_not_of(' ', start);
        if (first < end && cookies.compare(first, name.size() + 1, name + "=") == 0)
            return cookies.substr(first + name.size() + 1, end - first - name.size() - 1);
        start = end + 1;
    }
    return "";
}

// Compares in a time that does not depend on where the texts first differ.
bool same_secret(const std::string& a, const std::string& b) {
    unsigned difference = a.size() != b.size();
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) difference |= uint8_t(a[i]) ^ uint8_t(b[i]);
    return difference == 0;
}

bool is_ipv6(const std::string& address) {
    in6_addr parsed{};
    return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

}  // namespace

std::string make_token() {
    std::random_device source;  // the kernel's generator on Linux
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (int word = 0; word < 4; ++word) {
        const uint32_t bits = source();
        for (int shift = 28; shift >= 0; shift -= 4) token += digits[bits >> shift & 15];
    }
    return token;
}

Access::Access(std::string address, bool with_token, bool view_only)
    : address_(std::move(address)), view_only_(view_only) {
    in_addr v4{};
    in6_addr v6{};
    const bool v4_given = inet_pton(AF_INET, address_.c_str(), &v4) == 1;
    if (!v4_given && inet_pton(AF_INET6, address_.c_str(), &v6) != 1)
        throw std::invalid_argument("'" + address_ + "' is not an IP address such as 192.168.1.20");
    if (v4_given ? v4.s_addr == INADDR_ANY : IN6_IS_ADDR_UNSPECIFIED(&v6))
        throw std::invalid_argument("'" + address_ + "' is every address at once; give the one the other device reaches");
    if (with_token) token_ = make_token();
}

std::string Access::authority(const std::string& host) const {
    return (is_ipv6(host) ? "[" + host + "]" : host) + ":" + std::to_string(port_);
}

// The loopback's own name is this server too; any other name is another site's.
bool Access::own_authority(const std::string& text) const {
    const bool named_localhost = address_ == "127.0.0.1" || address_ == "::1";
    return text == authority(address_) || (named_localhost && text == authority("localhost"));
}

std::string Access::cookie_name() const { return "panelbench_token_" + std::to_string(port_); }

bool Access::token_matches(const std::string& given) const { return !given.empty() && same_secret(given, token_); }

std::string Access::page_url() const {
    return "http://" + authority(address_) + "/" + (needs_token() ? "?token=" + token_ : "");
}

AccessVerdict Access::check(const AccessRequest& request) const {
    if (!own_authority(request.host)) return {false, "refused: this server answers only to " + authority(address_), ""};
    const bool changes_state = request.method != "GET" && request.method != "HEAD";
    const std::string scheme = "http://";
    // A change must name its page, and that page must be this server's: a form or a simple
    // request of another site sends another Origin, and an empty one counts as none.
    const bool own_origin = request.origin.starts_with(scheme) && own_authority(request.origin.substr(scheme.size()));
    if (changes_state && !own_origin)
        return {false, "refused: a request that changes the panel must come from its own page (Origin)", ""};
    AccessVerdict verdict{true, "", ""};
    if (needs_token()) {
        const bool in_address = token_matches(request.given_token);
        if (!in_address && !token_matches(cookie_value(request.cookies, cookie_name())))
            return {false, "refused: open the address panelbench serve printed, with its token", ""};
        // Strict: the browser sends it back only on this server's own pages' requests.
        if (in_address) verdict.set_cookie = cookie_name() + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict";
    }
    if (changes_state && view_only_) return {false, "refused: this page is view-only", ""};
    return verdict;
}

}  // namespace serve
