#include "source_lines.h"

#include <algorithm>

namespace bench {

int line_at(const std::string& text, size_t offset) {
    return 1 + int(std::count(text.begin(), text.begin() + std::min(offset, text.size()), '\n'));
}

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
    if (text.rfind("parse error", 0) == 0 && colon != std::string::npos) text = text.substr(colon + 2);
    return text;
}

}  // namespace bench
