/*
 * Turns call records into compact JSON lines and sends each to stderr or to a file, flushed at
 * once. Every line passes through a TraceAddresses, which learns names from the calls and gives
 * them back for later ones, so the calls must arrive in the order they happen. Writing does not
 * throw: the first failure is kept in the sink, later calls are dropped, and CheckWritten turns
 * the kept failure into an exception once throwing is allowed.
 */
#include "tools/toolkit/trace.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/hex.h"
#include "se_sdk2/se_float_bits.h"
#include "support/text/utf16.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/json_writer.h"


namespace toolkit {

namespace {

void WriteHanded(const standin::Call& call, JsonWriter& json) {
    switch (call.handed) {
        case standin::Handed::Nothing: return;
        case standin::Handed::Cell:
            json.Key("read").BeginObject(true);
            // The same 32 bits are given three ways, since the call does not say which type the
            // pin has: 0xBF800000 has the int -1082130432 and the float -1.
            json.Key("bits").String(standin::HexUpper(call.handed_cell));
            json.Key("int").Int(static_cast<int32_t>(call.handed_cell));
            json.Key("float").Float(se::FloatFromBits(call.handed_cell));
            json.EndObject();
            return;
        case standin::Handed::Text:
            json.Key("read").String(call.handed_text != nullptr ? static_cast<const char*>(call.handed_text) : "");
            return;
        case standin::Handed::WideText: {
            // Not valid UTF-16: no text, and why ("unit 1 (0xd800) is a lone surrogate").
            std::string text, why;
            // A null text skips the conversion and is written as "", as in the 8-bit case; the
            // length counts 16-bit units, not bytes.
            if (call.handed_text == nullptr ||
                setext::Utf16ToUtf8(std::u16string_view(static_cast<const char16_t*>(call.handed_text), call.handed_length),
                                    &text, &why)) {
                json.Key("read").String(text);
            } else {
                json.Key("read").Null();
                json.Key("readRefused").String("not valid UTF-16: " + why);
            }
            return;
        }
    }
}

}  // namespace

void AppendTraceLine(const standin::Call& call, TraceAddresses& addresses, std::string& out) {
    // Must come before any Text below: the return line of a makeModule then already shows the name
    // that its own answer has just been given.
    addresses.See(call);
    JsonWriter json(out, JsonWriter::Layout::Compact);
    json.BeginObject();
    json.Key("phase").String(call.returned ? "return" : "call");
    json.Key("seq").Uint(call.seq);
    json.Key("direction").String(standin::DirectionName(call.direction));
    json.Key("half").String(standin::HalfName(call.half));
    json.Key("entry").String(standin::EntryName(call.entry));
    json.Key("opcode").Int(call.opcode);
    json.Key("name").String(standin::OpcodeName(call));
    json.Key("index").Int(call.index);
    json.Key("value").Int(call.value);
    json.Key("ptr");
    if (call.ptr != 0 && TraceAddresses::PtrIsAddress(call)) json.String(addresses.Text(call.ptr));
    else json.Int(call.ptr);
    json.Key("fvalue").Float(call.fvalue);
    json.Key("answer");
    // Null marks a call still running, so it cannot be mistaken for an answer of 0.
    if (!call.returned) json.Null();
    else if (call.answer != 0 && TraceAddresses::AnswerIsAddress(call)) json.String(addresses.Text(call.answer));
    else json.Int(call.answer);
    if (call.returned) WriteHanded(call, json);
    if (call.breach) json.Key("breach").String(standin::BreachKindName(call.breach_kind));
    json.EndObject();
}

namespace {

// A trace file's name in a message is cut after this many bytes.
constexpr size_t kTraceNameLimit = 1024;

// The file, or null with the reason in *why.
FILE* OpenForWriting(const std::string& name, std::string* why) {
#if defined(_WIN32)
    std::wstring wide;
    if (!setext::Utf8ToWide(name, &wide, why)) {
        *why = "the name is not valid UTF-8: " + *why;
        return nullptr;
    }
    FILE* file = _wfopen(wide.c_str(), L"wb");
#else
    FILE* file = std::fopen(name.c_str(), "wb");
#endif
    if (file == nullptr) *why = std::strerror(errno);
    return file;
}

}  // namespace

std::unique_ptr<TraceSink> TraceSink::Open(const std::string& destination, TraceAddressForm addresses) {
    // stderr is not owned, so the destructor leaves it open; the constructor is private, which
    // rules out make_unique.
    if (destination.empty()) return std::unique_ptr<TraceSink>(new TraceSink(stderr, false, "stderr", addresses));
    std::string why;
    FILE* file = OpenForWriting(destination, &why);
    if (file == nullptr)
        throw Failure(kExitOutput, "cannot open the trace file " + QuotedCut(destination, kTraceNameLimit) + ": " + why);
    return std::unique_ptr<TraceSink>(new TraceSink(file, true, QuotedCut(destination, kTraceNameLimit), addresses));
}

TraceSink::~TraceSink() {
    if (owned_) std::fclose(file_);
}

void TraceSink::Write(const standin::Call& call) noexcept {
    // After one failure nothing more is written, so the trace stops there instead of going on with
    // a gap.
    if (error_ != 0) return;
    try {
        line_.clear();
        AppendTraceLine(call, addresses_, line_);
    } catch (...) {
        // An exception leaving this noexcept function would end the process, so whatever was
        // thrown is recorded as ENOMEM and the half-built line is not written.
        error_ = ENOMEM;
        return;
    }
    // Cleared first so that an old errno is not reported as the reason; if the failing write sets
    // none, -1 is stored and CheckWritten says "write error".
    errno = 0;
    if (std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size() || std::fflush(file_) != 0)
        error_ = errno != 0 ? errno : -1;
}

void TraceSink::CheckWritten() const {
    if (error_ == 0) return;
    throw Failure(kExitOutput, "cannot write the trace to " + destination_ + ": " +
                                   (error_ > 0 ? std::strerror(error_) : "write error"));
}

}  // namespace toolkit
