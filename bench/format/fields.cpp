/*
 * Implements the shared field checks. Every refusal goes through Place::fail, which throws
 * InputError with "file:line: field: what", or "field: what" when there is no file. The number
 * readers handle nlohmann::json's unsigned, signed and floating kinds separately, so that a float
 * such as 60.0 can still pass as a whole number.
 */
#include "fields.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "scenario.h"

namespace bench {

void Place::fail(const std::string& field, const std::string& what) const {
    std::ostringstream message;
    if (!file.empty()) message << file.string() << ":" << line << ": ";
    message << field << ": " << what;
    throw InputError(message.str());
}

void only_fields(const nlohmann::json& object, std::initializer_list<const char*> known, const Place& at,
                 const std::string& prefix) {
    if (!object.is_object()) return;
    for (const auto& [key, value] : object.items()) {
        bool found = key == "note";  // a comment for the reader, allowed in every object
        for (const char* name : known) found = found || key == name;
        if (found) continue;
        std::string expected;
        size_t index = 0;
        for (const char* name : known) {
            // No separator before the first name, " or " before the last and ", " elsewhere:
            // {"gauge", "x", "y"} gives "gauge, x or y".
            expected += index == 0 ? "" : index + 1 == known.size() ? " or " : ", ";
            expected += name;
            ++index;
        }
        at.fail(prefix + key, "unknown field (expected " + expected + ")");
    }
}

int64_t whole_number(const nlohmann::json& value, int64_t low, int64_t high, const Place& at, const std::string& field) {
    const std::string range = "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    // low is compared only when it is positive, because a negative low cast to uint64_t would wrap
    // to a huge value and refuse every number.
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number > uint64_t(high) || (low > 0 && number < uint64_t(low))) at.fail(field, range + ", not " + value.dump());
        // The cast is exact because the number is at most high, and high is an int64_t.
        return int64_t(number);
    }
    if (value.is_number_integer()) {
        const int64_t number = value.get<int64_t>();
        if (number < low || number > high) at.fail(field, range + ", not " + value.dump());
        return number;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number != std::trunc(number)) at.fail(field, range + ", not " + value.dump());
        // Compared as doubles before converting: 2^63 and beyond have no int64_t.
        if (!(number >= double(low) && number <= double(high) && std::fabs(number) < 0x1p63)) at.fail(field, range + ", not " + value.dump());
        return int64_t(number);
    }
    // Strings, booleans, null and containers reach here and get only the range in the message.
    at.fail(field, range);
}

double finite_number(const nlohmann::json& value, const Place& at, const std::string& field) {
    if (!value.is_number() || !std::isfinite(value.get<double>())) at.fail(field, "expected a number");
    return value.get<double>();
}

double simulator_value(const nlohmann::json& value, const Place& at, const std::string& field) {
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // Only these exact spellings are taken; "nan" or "inf" fall through to the error below.
        if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
        if (text == "Infinity") return std::numeric_limits<double>::infinity();
        if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
    }
    if (!value.is_number()) at.fail(field, "expected a number (or \"NaN\", \"Infinity\", \"-Infinity\")");
    return value.get<double>();
}

uint32_t number_or_hex(const nlohmann::json& value, const Place& at, const std::string& field) {
    // Negative integers and floats are not of the unsigned kind, so they skip this line and, not
    // being strings, are refused below.
    if (value.is_number_unsigned() && value.get<uint64_t>() <= 0xFFFFFFFFu) return uint32_t(value.get<uint64_t>());
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // Digits only (strtoul would take "-1" as the largest number); hexadecimal after 0x,
        // decimal otherwise: a leading zero does not make "010" octal.
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        // The first character must be a digit, and after 0x a hex digit, which shuts out the
        // leading space or sign that strtoull would skip. "0x" is only 2 long, so it is not hex;
        // its decimal parse stops at 'x' and is refused.
        const bool digits = !text.empty() && std::isdigit(static_cast<unsigned char>(text[0])) &&
                            (!hex || std::isxdigit(static_cast<unsigned char>(text[2])));
        char* end = nullptr;
        errno = 0;
        const unsigned long long number = digits ? std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10) : 0;
        // errno catches ERANGE, and *end must be the terminator, so "12ab" is refused while
        // "0x1011C" gives 65820.
        if (digits && errno == 0 && *end == '\0' && number <= 0xFFFFFFFFull) return uint32_t(number);
    }
    at.fail(field, "expected a number such as 65820 or \"0x1011C\"");
}

}  // namespace bench
