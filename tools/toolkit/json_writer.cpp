/*
 * Builds JSON text by appending to one string, with characters outside ASCII written as escapes.
 * Each value first goes through BeforeValue, which adds the comma, line break or space due at the
 * innermost open level. Key does this for its member and sets after_key_, so the value that
 * follows adds no separator. Begin and End calls push and pop the levels and must therefore match.
 */
#include "tools/toolkit/json_writer.h"

#include <cstdio>

#include "tools/toolkit/control_bytes.h"
#include "tools/toolkit/float_text.h"
#include "tools/toolkit/utf8.h"

namespace toolkit {

namespace {

void AppendEscape(uint32_t unit, std::string& out) {
    char buf[16];  // \u and four hex digits; room for any unsigned
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(unit));
    out += buf;
}

}  // namespace

void AppendJsonQuoted(std::string_view text, std::string& out) {
    out += '"';
    for (size_t at = 0; at < text.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        uint32_t cp = 0;
        if (c > kDel) {
            if (const size_t length = Utf8Sequence(text, at, &cp)) {
                if (cp >= 0x10000) {  // a surrogate pair
                    AppendEscape(0xD800 + ((cp - 0x10000) >> 10), out);
                    AppendEscape(0xDC00 + ((cp - 0x10000) & 0x3FF), out);
                } else {
                    AppendEscape(cp, out);
                }
                // The loop's own increment steps over the last byte of the sequence.
                at += length - 1;
                continue;
            }
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (IsControlByte(c) || c > kDel) {  // a byte from 0x80 up outside UTF-8: Latin-1
                    AppendEscape(c, out);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

std::string JsonQuoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendJsonQuoted(text, out);
    return out;
}

void JsonWriter::NewLine(size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

void JsonWriter::BeforeValue() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A value outside any container has no separator and no indent.
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (level.count > 0) out_ += ',';
    if (!level.one_line) NewLine(levels_.size());
    else if (level.count > 0 && !compact_) out_ += ' ';
    ++level.count;
}

// BeforeValue runs before the push, so the container is counted and indented as an element of its
// parent. One-line layout passes down: whatever is opened inside a one-line container stays on
// that line.
void JsonWriter::Open(char bracket, bool one_line) {
    BeforeValue();
    const bool inherited = compact_ || (!levels_.empty() && levels_.back().one_line);
    levels_.push_back(Level{one_line || inherited, 0});
    out_ += bracket;
}

// Needs an open level. The level is popped first, so the bracket lines up with the parent's depth;
// an empty container closes on the same line as "{}" or "[]". Closing the outermost one ends the
// text with a newline.
void JsonWriter::Close(char bracket) {
    const Level level = levels_.back();
    levels_.pop_back();
    if (!level.one_line && level.count > 0) NewLine(levels_.size());
    out_ += bracket;
    if (levels_.empty()) out_ += '\n';
}

JsonWriter& JsonWriter::BeginObject(bool one_line) {
    Open('{', one_line);
    return *this;
}
JsonWriter& JsonWriter::EndObject() {
    Close('}');
    return *this;
}
JsonWriter& JsonWriter::BeginArray(bool one_line) {
    Open('[', one_line);
    return *this;
}
JsonWriter& JsonWriter::EndArray() {
    Close(']');
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
    BeforeValue();
    AppendJsonQuoted(key, out_);
    out_ += compact_ ? ":" : ": ";
    // The member was already counted above; without this flag its value would get a comma and be
    // counted again.
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
    BeforeValue();
    AppendJsonQuoted(text, out_);
    return *this;
}

JsonWriter& JsonWriter::String(const char* text) {
    // Checked before the conversion, since a string_view cannot be built from a null pointer.
    if (text == nullptr) return Null();
    return String(std::string_view(text));
}

JsonWriter& JsonWriter::Int(int64_t v) {
    BeforeValue();
    out_ += std::to_string(v);
    return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t v) {
    BeforeValue();
    out_ += std::to_string(v);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
    BeforeValue();
    out_ += v ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::Float(float v) {
    const std::string text = FloatText(v);
    // FloatText gives a number, or nan/-nan/inf/-inf, which JSON has no number for.
    const bool number = !text.empty() && (text[0] != 'n' && text[0] != 'i' && text.compare(0, 2, "-n") != 0 &&
                                          text.compare(0, 2, "-i") != 0);
    BeforeValue();
    // NaN and the infinities go out as strings such as "-inf"; a negative number such as -1.5
    // passes the test and stays a number.
    if (number) out_ += text;
    else AppendJsonQuoted(text, out_);
    return *this;
}

}  // namespace toolkit
