#include "host/call_log.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "se_sdk2/se_abi.h"

namespace sehost {

namespace {

const char* DspOpName(int32_t op) {
    switch (op) {
        case DSPOP_OPEN: return "DSPOP_OPEN";
        case DSPOP_CLOSE: return "DSPOP_CLOSE";
        case DSPOP_SET_SAMPLE_RATE: return "DSPOP_SET_SAMPLE_RATE";
        case DSPOP_SET_BLOCK_SIZE: return "DSPOP_SET_BLOCK_SIZE";
        case DSPOP_DESCRIBE_PIN: return "DSPOP_DESCRIBE_PIN";
        case DSPOP_NOTIFY: return "DSPOP_NOTIFY";
        case DSPOP_HOST_MESSAGE: return "DSPOP_HOST_MESSAGE";
        case DSPOP_GET_PROCESS_MEMBER: return "DSPOP_GET_PROCESS_MEMBER";
        default: return "";
    }
}

const char* DhName(int32_t op) {
    switch (op) {
        case DH_PIN_SEND: return "DH_PIN_SEND";
        case DH_PIN_QUERY: return "DH_PIN_QUERY";
        case DH_GET_SAMPLE_CLOCK: return "DH_GET_SAMPLE_CLOCK";
        case DH_PIN_SEND_TIMED: return "DH_PIN_SEND_TIMED";
        case DH_GET_PIN_BUFFER: return "DH_GET_PIN_BUFFER";
        case DH_GET_BUFFER_BASE_CLOCK: return "DH_GET_BUFFER_BASE_CLOCK";
        case DH_IDLE: return "DH_IDLE";
        case DH_GET_PIN_COUNT: return "DH_GET_PIN_COUNT";
        case DH_POST_EVENT: return "DH_POST_EVENT";
        case DH_PROCESS_CHANGED: return "DH_PROCESS_CHANGED";
        default: return "";
    }
}

const char* GuiOpName(int32_t op) {
    switch (op) {
        case GUIOP_START: return "GUIOP_START";
        case GUIOP_CLOSE: return "GUIOP_CLOSE";
        case GUIOP_REQUEST_2: return "GUIOP_REQUEST_2";
        case GUIOP_REQUEST_3: return "GUIOP_REQUEST_3";
        case GUIOP_REQUEST_4: return "GUIOP_REQUEST_4";
        case GUIOP_REQUEST_5: return "GUIOP_REQUEST_5";
        case GUIOP_REQUEST_6: return "GUIOP_REQUEST_6";
        case GUIOP_PIN_CHANGED: return "GUIOP_PIN_CHANGED";
        case GUIOP_REQUEST_8: return "GUIOP_REQUEST_8";
        case GUIOP_REQUEST_9: return "GUIOP_REQUEST_9";
        case GUIOP_QUERY_10: return "GUIOP_QUERY_10";
        case GUIOP_REQUEST_11: return "GUIOP_REQUEST_11";
        case GUIOP_REQUEST_12: return "GUIOP_REQUEST_12";
        default: return "";
    }
}

const char* GhName(int32_t op) {
    switch (op) {
        case GH_PIN_WRITE_TEXT: return "GH_PIN_WRITE_TEXT";
        case GH_PIN_READ_TEXT: return "GH_PIN_READ_TEXT";
        case GH_REQUEST_8: return "GH_REQUEST_8";
        case GH_PIN_READ: return "GH_PIN_READ";
        case GH_PIN_WRITE: return "GH_PIN_WRITE";
        case GH_PIN_READ_WIDE_TEXT: return "GH_PIN_READ_WIDE_TEXT";
        case GH_REQUEST_18: return "GH_REQUEST_18";
        case GH_REQUEST_19: return "GH_REQUEST_19";
        case GH_QUERY_20: return "GH_QUERY_20";
        default: return "";
    }
}

}  // namespace

const char* OpcodeName(const Call& call) {
    if (call.direction == Direction::HostToModule) {
        if (call.entry != Entry::Dispatcher) return "";
        return call.half == Half::Gui ? GuiOpName(call.opcode) : DspOpName(call.opcode);
    }
    switch (call.half) {
        case Half::Dsp: return DhName(call.opcode);
        case Half::Gui: return GhName(call.opcode);
        default: return "";
    }
}

const char* HalfName(Half half) {
    switch (half) {
        case Half::Factory: return "factory";
        case Half::Dsp: return "dsp";
        case Half::Gui: return "gui";
        default: return "unknown";
    }
}

const char* EntryName(Entry entry) {
    switch (entry) {
        case Entry::GetModuleProperties: return "getModuleProperties";
        case Entry::MakeModule: return "makeModule";
        case Entry::Dispatcher: return "dispatcher";
        case Entry::Process: return "process";
        case Entry::Event: return "event";
        default: return "callback";
    }
}

const char* DirectionName(Direction direction) {
    return direction == Direction::HostToModule ? "host->module" : "module->host";
}

char* FloatChars(float v, char* out) {
    const char* special = std::isnan(v) ? (std::signbit(v) ? "-nan" : "nan") : std::isinf(v) ? (v < 0 ? "-inf" : "inf")
                                                                                           : nullptr;
    if (special != nullptr) {
        const size_t n = std::strlen(special);
        std::memcpy(out, special, n);
        return out + n;
    }
    return std::to_chars(out, out + kFloatChars, v).ptr;
}

std::string FloatText(float v) {
    char buf[kFloatChars];
    return std::string(buf, FloatChars(v, buf));
}

}  // namespace sehost
