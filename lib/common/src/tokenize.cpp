#include "common/tokenize.h"

int tokenize(const std::string& text, Fields& fields, const std::string& delimiters) {
    int n = 0;
    std::string::size_type start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const std::string::size_type end = text.find_first_of(delimiters, start);
        fields[n] = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ++n;
        // The ninth field is stored and then the line is abandoned: its own text only, never
        // the rest of the line.
        if (n > 8 || end == std::string::npos) break;
        start = text.find_first_not_of(delimiters, end);
    }
    return n;
}
