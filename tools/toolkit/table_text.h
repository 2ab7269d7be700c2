// The tools' plain-text tables (info's fields and pin table, run's pins,
// process's summary): a cell padded with spaces to the width of its column.
#ifndef TOOLS_TOOLKIT_TABLE_TEXT_H
#define TOOLS_TOOLKIT_TABLE_TEXT_H

#include <cstddef>
#include <string>

namespace toolkit {

// `text` followed by spaces up to `width` characters, and by one space at
// least: a text that fills its column, or is longer, stays apart from the
// next column.
inline std::string Padded(const std::string& text, size_t width) {
    return text + std::string(text.size() < width ? width - text.size() : 1, ' ');
}

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_TABLE_TEXT_H
