// Where things stand in a JSON file's text, for error messages: JSON carries no positions
// once parsed, so the text is scanned for them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace bench {

// Line (from 1) of the byte at `offset`.
int line_at(const std::string& text, size_t offset);

// A JSON parser's message in plain words, without its internal tag and position (the line
// is given apart): "[json.exception.parse_error.101] parse error at line 3, column 5: syntax
// error ..." reads "syntax error ...".
std::string plain_words(const std::string& what);

// Where and why a JSON text could not be read: its line, the field it stood in (empty at the
// top), and the fault in plain words.
struct JsonFault {
    int line = 0;
    std::string field;
    std::string what;

    // "field: what", or "not valid JSON: ..." for a syntax error.
    std::string fault() const;
    // "file:line: " and the fault.
    std::string message(const std::filesystem::path& file) const;
};

// Parses `text`. Every fault of the text, a syntax error or a number beyond what a double
// holds (1e400), comes back in `fault` (with a null result), never as an exception of the
// JSON library, so that every reader reports them alike.
nlohmann::json parse_json(const std::string& text, JsonFault& fault);

// Lines where the objects of the top-level array `key` start, in order.
std::vector<int> object_lines(const std::string& text, const std::string& key);

}  // namespace bench
