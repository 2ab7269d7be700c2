/*
 * Receives the host's calls for a GUI half and sends the half's own requests back through the host
 * callback. The host holds a record embedded in the object; GuiDispatchEntry recovers the object
 * from it and Dispatch picks the virtual operation by opcode. In the other direction, the requests
 * and the text accessors of GuiPin go through CallHost, which passes the same record. The close
 * opcode destroys the object, and the record with it, so it must be the last call made with that
 * record.
 */
#include "se_sdk2/SEGUI_base.h"

#include <cstring>
#include <memory>

#include "se_sdk2/se_check_ids.h"
#include "se_sdk2/se_new_array.h"

// Has no owner until the first PinAt, so its accessors may be used only after that call.
GuiPin SEGUI_base::m_shared_pin = {0, nullptr};

SEGUI_base::SEGUI_base(SEHostCallback hostCallback, intptr_t hostValue) : seaudioMaster(hostCallback) {
    // Clears the whole record first, so any field not assigned below reads as zero; after the
    // assignments it would wipe them.
    std::memset(&m_record, 0, sizeof m_record);
    m_record.magic = SE_GUI_MAGIC;
    m_record.dispatcher = &SEGUI_base::GuiDispatchEntry;
    // Stored as a SEGUI_base pointer, the type GuiDispatchEntry casts it back to, so the round
    // trip holds whatever class derives from this one.
    m_record.object = this;
    m_record.hostValue = hostValue;
    m_record.version = SE_RECORD_VERSION;
}

SEGUI_base::~SEGUI_base() = default;

// The default operations do nothing, so a derived half overrides just those it needs.
void SEGUI_base::OnStart(bool) {}
void SEGUI_base::OnClose() {}
void SEGUI_base::OnRequest2(int32_t, void*) {}
void SEGUI_base::OnRequest3(void*, float, SEIntPair&) {}
void SEGUI_base::OnRequest4(void*, float, SEIntPair&) {}
void SEGUI_base::OnRequest5(void*, float, SEIntPair&) {}
void SEGUI_base::OnRequest8(void*) {}
void SEGUI_base::OnRequest9(void*) {}
bool SEGUI_base::OnQuery10() { return false; }
void SEGUI_base::OnRequest11(int32_t) {}
void SEGUI_base::OnRequest12(int32_t) {}
void SEGUI_base::OnRequest6(int32_t, int32_t, void*) {}
void SEGUI_base::OnPinChanged(GuiPin&) {}

int32_t SEGUI_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue) {
    switch (static_cast<uint32_t>(opcode)) {
        case GUIOP_START:
            // Only an index of exactly 1 gives true; 2, for instance, gives false.
            OnStart(index == 1);
            return 0;
        case GUIOP_CLOSE:
            // Runs while the derived object is still whole. The delete then requires that the half
            // was created with new, and the virtual destructor takes the derived part down too. If
            // OnClose throws, the delete is skipped and GuiDispatchEntry answers 0.
            OnClose();
            delete this;  // nothing of the half is touched after this
            return 1;
        case GUIOP_REQUEST_2:
            OnRequest2(index, ptr);
            return 0;
        case GUIOP_REQUEST_3: {
            // The pair is a local: what an override writes into it is not passed back to the host,
            // and a reference to it must not be kept.
            SEIntPair pair{index, value};
            OnRequest3(ptr, fvalue, pair);
            return 0;
        }
        case GUIOP_REQUEST_4: {
            SEIntPair pair{index, value};
            OnRequest4(ptr, fvalue, pair);
            return 0;
        }
        case GUIOP_REQUEST_5: {
            SEIntPair pair{index, value};
            OnRequest5(ptr, fvalue, pair);
            return 0;
        }
        case GUIOP_REQUEST_6:
            // The value goes before the index here, the reverse of the order in which Dispatch
            // receives them.
            OnRequest6(value, index, ptr);
            return 0;
        case GUIOP_PIN_CHANGED: {
            // A handle of its own, not the shared one: a handler for pin 2 may call PinAt(3) and
            // its pin still names 2. It is gone once the handler returns.
            GuiPin pin{index, this};
            OnPinChanged(pin);
            return 0;
        }
        case GUIOP_REQUEST_8:
            OnRequest8(ptr);
            return 0;
        case GUIOP_REQUEST_9:
            OnRequest9(ptr);
            return 0;
        case GUIOP_QUERY_10:
            return OnQuery10() ? 1 : 0;
        case GUIOP_REQUEST_11:
            OnRequest11(index);
            return 0;
        case GUIOP_REQUEST_12:
            OnRequest12(index);
            return 0;
        default:
            return 0;
    }
}

int32_t SE_ENTRY SEGUI_base::GuiDispatchEntry(SEGUIRecord* record, int32_t opcode, int32_t index,
                                              int32_t value, void* ptr, float fvalue) {
    // Stops every C++ exception here, since the caller is the host and an exception must not
    // unwind through its frames.
    try {
        return static_cast<SEGUI_base*>(record->object)->Dispatch(opcode, index, value, ptr, fvalue);
    } catch (...) {
        ::se::ReportCheck(se::check::kGuiException);
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Host access

intptr_t SEGUI_base::Request8(int32_t index, int32_t value, void* ptr) {
    return CallHost(GH_REQUEST_8, index, value, ptr, 0.0f);
}
intptr_t SEGUI_base::Request18(void* ptr) { return CallHost(GH_REQUEST_18, 0, 0, ptr, 0.0f); }
intptr_t SEGUI_base::Request19(void* ptr) { return CallHost(GH_REQUEST_19, 0, 0, ptr, 0.0f); }
// Compares the full pointer-sized answer with zero, so any nonzero answer counts as true; without
// a host callback the result is false.
bool SEGUI_base::Query20(void* ptr) { return CallHost(GH_QUERY_20, 0, 0, ptr, 0.0f) != 0; }

// ---------------------------------------------------------------------------
// Pin accessors

namespace {

// The view's characters with a NUL after them, passed to GH_PIN_WRITE_TEXT:
// from the stack when they fit, else from a heap copy.
template <class Char>
intptr_t WriteViewText(GuiPin& pin, std::basic_string_view<Char> text) {
    // One extra element holds the NUL: a view of 512 characters still fits, one of 513 goes to the
    // heap.
    Char on_stack[GuiPin::kWriteTextOnStack + 1];
    // Declared outside the branch so that the heap copy lives until the host call has returned.
    std::unique_ptr<Char[]> on_heap;
    Char* copy = on_stack;
    if (text.size() > GuiPin::kWriteTextOnStack) {
        on_heap.reset(se::NewArrayOrNull<Char>(text.size() + 1));
        if (!on_heap) return 0;
        copy = on_heap.get();
    }
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(Char));
    copy[text.size()] = 0;
    return pin.owner->CallHost(GH_PIN_WRITE_TEXT, pin.index, 0, copy, 0.0f);
}

}  // namespace

intptr_t GuiPin::WriteText(const char* text) {
    return owner->CallHost(GH_PIN_WRITE_TEXT, index, 0, const_cast<char*>(text), 0.0f);
}

intptr_t GuiPin::WriteText(const std::string& text) { return WriteText(text.c_str()); }

intptr_t GuiPin::WriteText(std::string_view text) { return WriteViewText(*this, text); }

intptr_t GuiPin::WriteText(const char16_t* text) {
    // Sends the same opcode as the narrow overload; nothing in the call's arguments tells the host
    // the character width.
    return owner->CallHost(GH_PIN_WRITE_TEXT, index, 0, const_cast<char16_t*>(text), 0.0f);
}

intptr_t GuiPin::WriteText(const std::u16string& text) { return WriteText(text.c_str()); }

intptr_t GuiPin::WriteText(std::u16string_view text) { return WriteViewText(*this, text); }

std::string GuiPin::ReadText() {
    std::string result;
    const char* text = reinterpret_cast<const char*>(owner->CallHost(GH_PIN_READ_TEXT, index, 0, nullptr, 0.0f));
    // Copies the host's characters at once, so the result does not depend on how long the host
    // keeps its buffer.
    if (text != nullptr) result.assign(text, std::strlen(text));
    return result;
}

std::u16string GuiPin::ReadWideText() {
    std::u16string result;
    // The first of two calls: with a null buffer the answer is taken as the size in characters,
    // and the second call fills a buffer of that size.
    const intptr_t n = owner->CallHost(GH_PIN_READ_WIDE_TEXT, index, 0, nullptr, 0.0f);
    // A size the host cannot mean, or one whose buffer cannot be had, reads as
    // empty.
    if (n <= 0 || n > INT32_MAX / 2) return result;
    std::unique_ptr<char16_t[]> buffer(se::NewArrayOrNull<char16_t>(static_cast<size_t>(n)));
    if (!buffer) return result;
    owner->CallHost(GH_PIN_READ_WIDE_TEXT, index, static_cast<int32_t>(n), buffer.get(), 0.0f);
    // The search is bounded by n, so a text that fills the buffer without a NUL is still read
    // within it. With n of 6 and "abc" plus a NUL written, the length is 3.
    size_t length = 0;
    while (length < static_cast<size_t>(n) && buffer[length] != 0) ++length;
    result.assign(buffer.get(), length);
    return result;
}
