#include "fields.h"

#include <cmath>
#include <sstream>

#include "scenario.h"

namespace bench {

void Place::fail(const std::string& field, const std::string& what) const {
    std::ostringstream message;
    message << file.string() << ":" << line << ": " << field << ": " << what;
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
            expected += index == 0 ? "" : index + 1 == known.size() ? " or " : ", ";
            expected += name;
            ++index;
        }
        at.fail(prefix + key, "unknown field (expected " + expected + ")");
    }
}

int64_t whole_number(const nlohmann::json& value, int64_t low, int64_t high, const Place& at, const std::string& field) {
    const std::string range = "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number > uint64_t(high) || (low > 0 && number < uint64_t(low))) at.fail(field, range + ", not " + value.dump());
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
    at.fail(field, range);
}

}  // namespace bench
