// A small JSON writer with a stable layout: keys in the order written, two
// spaces of indent per level, and containers marked one-line (with everything
// inside them) written on a single line. The compact layout writes a whole
// value on one line without any spaces (the trace's one object per line).
// A value at the top level ends with a line feed.
//
// Texts are UTF-8 where they are well formed (file names are UTF-8 on every
// leg): each such sequence is written as its code point (\u00f3, a surrogate
// pair above U+FFFF). Texts at the module boundary are 8-bit without a
// declared encoding: a byte from 0x80 up that is no part of a well-formed
// UTF-8 sequence is written as \u0080..\u00FF (Latin-1), so the output is
// always valid JSON, in ASCII. Floats are written in the shortest form that reads back
// to the same float; NaN and the infinities, which JSON has no number for,
// as the strings "nan", "-nan", "inf" and "-inf".
#ifndef TOOLS_TOOLKIT_JSON_WRITER_H
#define TOOLS_TOOLKIT_JSON_WRITER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

class JsonWriter {
public:
    enum class Layout { Indented, Compact };

    explicit JsonWriter(std::string& out, Layout layout = Layout::Indented)
        : out_(out), compact_(layout == Layout::Compact) {}

    JsonWriter& BeginObject(bool one_line = false);
    JsonWriter& EndObject();
    JsonWriter& BeginArray(bool one_line = false);
    JsonWriter& EndArray();

    JsonWriter& Key(std::string_view key);
    JsonWriter& String(std::string_view text);
    JsonWriter& String(const char* text);  // null writes null
    JsonWriter& Int(int64_t v);
    JsonWriter& Uint(uint64_t v);
    JsonWriter& Bool(bool v);
    JsonWriter& Null();
    JsonWriter& Float(float v);

private:
    void BeforeValue();
    void Open(char bracket, bool one_line);
    void Close(char bracket);
    void NewLine(size_t depth);

    struct Level {
        bool one_line;
        size_t count;
    };
    std::string& out_;
    const bool compact_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

// `text` as a JSON string literal, quotes included.
std::string JsonQuoted(std::string_view text);
// The same literal appended to `out`.
void AppendJsonQuoted(std::string_view text, std::string& out);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_JSON_WRITER_H
