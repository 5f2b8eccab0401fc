/*
 * Reads JSON text into a document while keeping where and why it failed, and finds lines in raw
 * text for error messages. parse_json runs the library's event parse through LocatingParser, which
 * builds the document as the library's own builder does; on a fault it stores the byte offset in
 * JsonFault::line and the message, and parse_json then turns that offset into a line with line_at.
 * object_lines scans the text by hand, since a parsed document keeps no positions.
 */
#include "source_lines.h"

#include <algorithm>
#include <climits>

namespace bench {
namespace {

// The library's document builder, noting the last key it saw and where a fault stood.
class LocatingParser : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    LocatingParser(nlohmann::json& root, JsonFault& fault) : json_sax_dom_parser(root, false), fault_(fault) {}
    bool key(std::string& name) {
        last_key_ = name;
        return json_sax_dom_parser::key(name);
    }
    bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& error) {
        // The library's error id for a number it cannot hold; only then is a field named, the last
        // key read, which for a number value is its own key.
        constexpr int number_overflow = 406;
        fault_.line = int(std::min<size_t>(position, size_t(INT32_MAX)));  // a byte offset until the caller turns it into a line
        if (error.id == number_overflow) {
            fault_.field = last_key_.empty() ? "(top)" : last_key_;
            fault_.what = "a number beyond the range of a double (" + plain_words(error.what()) + ")";
        } else {
            fault_.what = "not valid JSON: " + plain_words(error.what());
        }
        // Returning false stops the parse, so the fault holds the first error only.
        return false;
    }

private:
    JsonFault& fault_;
    std::string last_key_;
};

}  // namespace

nlohmann::json parse_json(const std::string& text, JsonFault& fault) {
    nlohmann::json root;
    fault = {};
    LocatingParser parser(root, fault);
    nlohmann::json::sax_parse(text, &parser);
    if (fault.what.empty()) return root;
    // The position counts bytes read, so the faulting byte is the one before it; an offset of 0
    // stays 0.
    const size_t offset = size_t(fault.line);
    fault.line = line_at(text, offset > 0 ? offset - 1 : 0);
    return nullptr;
}

std::string JsonFault::fault() const { return (field.empty() ? "" : field + ": ") + what; }

std::string JsonFault::message(const std::filesystem::path& file) const {
    return file.string() + ":" + std::to_string(line) + ": " + fault();
}

int line_at(const std::string& text, size_t offset) {
    return 1 + int(std::count(text.begin(), text.begin() + std::min(offset, text.size()), '\n'));
}

// Strings are skipped so that braces inside them do not count. For {"steps": [{..}, {..}]}, the
// ':' after "steps" at depth 1 arms array_next, '[' sets array_depth to 2, and each '{' opened at
// depth 2 records its line.
std::vector<int> object_lines(const std::string& text, const std::string& key) {
    std::vector<int> lines;
    std::vector<char> open;  // the containers we are in
    bool in_string = false, escaped = false, array_next = false, in_array = false;
    std::string last_key, current;
    int line = 1;
    size_t array_depth = 0;
    for (char c : text) {
        if (c == '\n') ++line;
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false, last_key = current;
            else current += c;
            continue;
        }
        switch (c) {
        case '"': in_string = true, current.clear(); break;
        case ':': array_next = open.size() == 1 && last_key == key; break;
        case '[':
            open.push_back(c);
            if (array_next) in_array = true, array_depth = open.size();
            array_next = false;
            break;
        case '{':
            if (in_array && open.size() == array_depth) lines.push_back(line);
            open.push_back(c);
            break;
        case ']': case '}':
            if (!open.empty()) open.pop_back();
            if (in_array && open.size() < array_depth) in_array = false;
            break;
        default: break;
        }
    }
    return lines;
}

std::string plain_words(const std::string& what) {
    std::string text = what;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find("] ");
        if (close != std::string::npos) text = text.substr(close + 2);
    }
    const size_t colon = text.find(": ");
    // The prefix is dropped only from parse errors; other messages, such as an overflow's, keep
    // their text after the tag.
    if (text.rfind("parse error", 0) == 0 && colon != std::string::npos) text = text.substr(colon + 2);
    return text;
}

}  // namespace bench
