// SEGUI_base: the GUI half of a module, behind its SEGUIRecord, and the pin
// access through the host callback.
//
// The host calls the record's dispatcher; GuiDispatchEntry leads to Dispatch,
// which calls one overridable operation per opcode. The half keeps no pin
// values: every read and write asks the host.
#ifndef SE_SDK2_SEGUI_BASE_H
#define SE_SDK2_SEGUI_BASE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "se_sdk2/se_abi.h"
#include "se_sdk2/se_check_ids.h"
#include "se_sdk2/se_float_bits.h"

class SEGUI_base;

struct SEIntPair {
    int32_t first;
    int32_t second;
};

// Names one pin of one GUI half. The accessors call the host through the
// owner's CallHost with the handle's index. The value accessors, CallHost and
// PinAt are defined in this header: a pin change reaches the host with no
// call between.
struct GuiPin {
    int32_t index;
    SEGUI_base* owner;

    int32_t ReadInt();  // GH_PIN_READ, the cell as an integer (0 when the host writes nothing)

    // GH_PIN_READ, the cell's bytes as a float. Inline, so the bytes reach the
    // caller as they are: a 32-bit x86 function returns a float on the x87
    // stack, and loading a signalling NaN there turns it into a quiet one.
    __attribute__((always_inline)) float ReadFloat() {
        return se::FloatFromBits(static_cast<uint32_t>(ReadInt()));
    }

    intptr_t WriteFloat(float v);
    intptr_t WriteInt(int32_t v);
    // GH_PIN_WRITE_TEXT: the host reads the text up to its NUL. None of them
    // allocates, but a view longer than kWriteTextOnStack characters: a view
    // has no NUL of its own, so it is copied with one, onto the stack when it
    // fits, else into a heap copy (nothing is written, 0, when none can be
    // had). A text of any length given as a pointer or a string is passed as
    // it is.
    static constexpr size_t kWriteTextOnStack = 512;
    intptr_t WriteText(const char* text);             // narrow characters up to their NUL
    intptr_t WriteText(const std::string& text);      // narrow characters as the string holds them
    intptr_t WriteText(std::string_view text);        // narrow characters, copied with a NUL
    intptr_t WriteText(const char16_t* text);         // 16-bit characters up to their NUL
    intptr_t WriteText(const std::u16string& text);   // 16-bit characters as the string holds them
    intptr_t WriteText(std::u16string_view text);     // 16-bit characters, copied with a NUL
    std::string ReadText();                          // empty when the host answers null
    std::u16string ReadWideText();                   // the host's 16-bit values, up to its NUL
};

class SEGUI_base {
public:
    SEGUI_base(SEHostCallback hostCallback, intptr_t hostValue);

    // Virtual operations, in the order of the format's table.
    virtual ~SEGUI_base();
    virtual int32_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue);
    virtual void OnStart(bool flag);
    virtual void OnClose();
    virtual void OnRequest2(int32_t index, void* ptr);
    virtual void OnRequest3(void* ptr, float fvalue, SEIntPair& pair);
    virtual void OnRequest4(void* ptr, float fvalue, SEIntPair& pair);
    virtual void OnRequest5(void* ptr, float fvalue, SEIntPair& pair);
    virtual void OnRequest8(void* ptr);
    virtual void OnRequest9(void* ptr);
    virtual bool OnQuery10();
    virtual void OnRequest11(int32_t index);
    virtual void OnRequest12(int32_t index);
    virtual void OnRequest6(int32_t value, int32_t index, void* ptr);
    virtual void OnPinChanged(GuiPin& pin);

    SEGUIRecord* Record() { return &m_record; }

    // Calls the host with this half's record first. Without a host callback
    // the check "seaudioMaster" reports, nothing is sent and the answer is 0.
    intptr_t CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue) {
        if (!SE_CHECK_ID(seaudioMaster != nullptr, se::check::kGuiHostCallback)) return 0;
        return seaudioMaster(&m_record, opcode, index, value, ptr, fvalue);
    }

    // The one shared handle, now naming (index, this half). Use it at once:
    // the next PinAt from any half overwrites it.
    GuiPin& PinAt(int32_t index) {
        m_shared_pin.index = index;
        m_shared_pin.owner = this;
        return m_shared_pin;
    }

    intptr_t Request8(int32_t index, int32_t value, void* ptr);
    intptr_t Request18(void* ptr);
    intptr_t Request19(void* ptr);
    bool Query20(void* ptr);

    static int32_t SE_ENTRY GuiDispatchEntry(SEGUIRecord* record, int32_t opcode, int32_t index, int32_t value,
                                             void* ptr, float fvalue);

protected:
    SEHostCallback seaudioMaster;
    SEGUIRecord m_record;

private:
    // The one pin handle of the library, overwritten by every PinAt.
    static GuiPin m_shared_pin;
};

inline int32_t GuiPin::ReadInt() {
    int32_t cell = 0;
    owner->CallHost(GH_PIN_READ, index, 0, &cell, 0.0f);
    return cell;
}

inline intptr_t GuiPin::WriteFloat(float v) { return owner->CallHost(GH_PIN_WRITE, index, 0, nullptr, v); }

inline intptr_t GuiPin::WriteInt(int32_t v) { return owner->CallHost(GH_PIN_WRITE, index, v, nullptr, 0.0f); }

#endif  // SE_SDK2_SEGUI_BASE_H
