// The tools' plain-text tables (info's fields and pin table, run's pins): a
// cell padded with spaces to the width of its column.
#ifndef TOOLS_SEMTOOL_TABLE_TEXT_H
#define TOOLS_SEMTOOL_TABLE_TEXT_H

#include <cstddef>
#include <string>

namespace semtool {

// `text` followed by spaces up to `width` characters; a longer text as it is.
inline std::string Padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace semtool

#endif  // TOOLS_SEMTOOL_TABLE_TEXT_H
