// Where things stand in a JSON file's text, for error messages: JSON carries no positions
// once parsed, so the text is scanned for them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// Line (from 1) of the byte at `offset`.
int line_at(const std::string& text, size_t offset);

// A JSON parser's message in plain words, without its internal tag and position (the line
// is given apart): "[json.exception.parse_error.101] parse error at line 3, column 5: syntax
// error ..." reads "syntax error ...".
std::string plain_words(const std::string& what);

// Lines where the objects of the top-level array `key` start, in order.
std::vector<int> object_lines(const std::string& text, const std::string& key);

}  // namespace bench
