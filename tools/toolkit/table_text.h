// The tools' plain-text tables (info's fields and pin table, run's pins): a
// cell padded with spaces to the width of its column.
#ifndef TOOLS_TOOLKIT_TABLE_TEXT_H
#define TOOLS_TOOLKIT_TABLE_TEXT_H

#include <cstddef>
#include <string>

namespace toolkit {

// `text` followed by spaces up to `width` characters; a longer text as it is.
inline std::string Padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_TABLE_TEXT_H
