/* se_abi.h is plain C: this program includes it as C (built as C99 and as C11
 * with -pedantic-errors, one program each: se_abi_c99, se_abi_c11) and uses
 * its records, callbacks, codes and opcode lookups as a C host would. It
 * prints "NAME: N passed, M failed" and exits nonzero when a check failed. */
#include <stdio.h>
#include <string.h>

#include "se_sdk2/se_abi.h"

static int passed = 0;
static int failed = 0;

static void Check(int ok, const char* what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("%s: FAILED %s\n", SE_C_CHECK_NAME, what);
    }
}

/* A DSP dispatcher and a host callback written in C: the half asks its host
 * for the pin count through the record it was given. */
static SEHostCallback g_host = 0;

static intptr_t SE_CDECL Dispatch(struct SEModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                                  void* ptr, float fvalue) {
    (void)index;
    (void)value;
    (void)ptr;
    (void)fvalue;
    return opcode == DSPOP_OPEN ? g_host(record, DH_GET_PIN_COUNT, 0, 0, 0, 0.0f) : 0;
}

static intptr_t SE_CDECL Host(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                              float fvalue) {
    (void)index;
    (void)value;
    (void)ptr;
    (void)fvalue;
    return opcode == DH_GET_PIN_COUNT && ((SEModuleRecord*)record)->magic == SE_MODULE_MAGIC ? 7 : -1;
}

int main(void) {
    SEModuleRecord record;
    SEEvent event = {64, EV_TIMED_MESSAGE, 1, 0x1FFFF, 0, 0};
    SEPinProperties pin;
    SEGUIRecord gui;

    memset(&record, 0, sizeof record);
    record.magic = SE_MODULE_MAGIC;
    record.version = SE_RECORD_VERSION;
    record.dispatcher = &Dispatch;
    g_host = &Host;
    Check(record.dispatcher(&record, DSPOP_OPEN, 0, 0, 0, 0.0f) == 7, "a C dispatcher calls a C host back");

    Check(event.time_stamp == 64u && event.type == EV_TIMED_MESSAGE && event.value2 == 0x1FFFF && event.data == 0,
          "an event initialised in field order");

    memset(&pin, 0, sizeof pin);
    pin.name = "X";
    pin.direction = DR_IN;
    pin.datatype = DT_REAL;
    pin.flags = IO_UI_COMMUNICATION;
    Check(!SEGetsDspPin(pin.flags) && SEGetsDspPin(pin.flags | IO_UI_WITH_DSP_PIN) && SEGetsDspPin(0u),
          "which descriptions get a DSP pin");

    Check(strcmp(SEDspOpcodeName(SE_BY_HOST, DSPOP_OPEN), "DSPOP_OPEN") == 0 &&
              strcmp(SEGuiOpcodeName(SE_BY_HALF, GH_PIN_WRITE), "GH_PIN_WRITE") == 0 &&
              SEDspOpcodeName(SE_BY_HOST, DSPOP_REJECTED_7) == 0 && SEGuiOpcodeNamesPin(SE_BY_HOST, GUIOP_PIN_CHANGED) == 1,
          "the opcode lookups");

    Check(strcmp(SEPinFlagName(IO_PATCH_STORE), "IO_PATCH_STORE") == 0 && SEPinFlagName(0x2u) == 0 &&
              SEPinFlagName(IO_PRIVATE | IO_PATCH_STORE) == 0 && (SE_NAMED_PIN_FLAGS & IO_UI_WITH_DSP_PIN) != 0 &&
              (SE_NAMED_PIN_FLAGS & 0x2u) == 0,
          "the flag table");
    Check(strcmp(SEDataTypeName(DT_FSAMPLE), "DT_FSAMPLE") == 0 && SEDataTypeName(SE_LAST_DATA_TYPE) == 0 &&
              SEDataTypeName(-1) == 0,
          "the data type table");

    memset(&gui, 0, sizeof gui);
    gui.magic = SE_GUI_MAGIC;
    Check(gui.dispatcher == 0 && gui.reserved[4] == 0 && gui.magic == 0x5345504Du, "a cleared GUI record");

    /* On a 32-bit leg the records have the format's sizes. */
    if (sizeof(void*) == 4) {
        Check(sizeof(SEModuleDescriptor) == 24 && sizeof(SEModuleRecord) == 48 && sizeof(SEGUIRecord) == 40 &&
                  sizeof(SEPinProperties) == 32 && sizeof(SEEvent) == 24 && sizeof(SEProcessMemberInfo) == 16 &&
                  sizeof(SEProcessMember) == 8,
              "the 32-bit sizes");
    }

    printf("%s: %d passed, %d failed\n", SE_C_CHECK_NAME, passed, failed);
    return failed != 0;
}
