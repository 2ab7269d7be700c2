/*
 * The host boundary, in plain C: every record, code and opcode that passes
 * between a host and the halves of a module in this library.
 *
 * Layout. The host of this format is a 32-bit Windows program: every record is
 * a run of little-endian 32-bit words with 32-bit addresses, and the sizes and
 * offsets below are checked against the format's tables on every 32-bit build.
 * On a platform with wider addresses (the native x86-64 build of this project)
 * every address field, the host value, the event's `data` word (which carries a
 * member word that is as wide as an address) and every answer that can be an
 * address are pointer-sized (intptr_t); the fields keep their order, and the
 * compiler's natural alignment decides the padding. Codes, magic numbers and
 * opcodes are the same everywhere.
 *
 * Calling convention. Every function at the boundary is a C function in which
 * the caller removes the arguments (cdecl), on every platform; SE_CDECL makes
 * this explicit in every function-pointer type and entry.
 */
#ifndef SE_SDK2_SE_ABI_H
#define SE_SDK2_SE_ABI_H

#include <stdint.h>

#if defined(_WIN32) || defined(__i386__)
#define SE_CDECL __attribute__((__cdecl__)) /* the reserved spelling: <windows.h> defines cdecl as a macro */
#else
#define SE_CDECL /* the x86-64 and other 64-bit ABIs have one C convention */
#endif

#if defined(_WIN32)
/* A Windows caller keeps the stack only 4-byte aligned; SSE code expects 16.
 * Every entry that a host calls realigns the stack first. */
#define SE_ENTRY SE_CDECL __attribute__((force_align_arg_pointer))
#else
#define SE_ENTRY SE_CDECL
#endif

/* Marks the library's two exports (getModuleProperties, makeModule) as seen
 * from outside the module file. */
#if defined(_WIN32)
#define SE_EXPORT __declspec(dllexport)
#else
#define SE_EXPORT __attribute__((visibility("default")))
#endif

/* The boundary's small helpers below are inline, constant-evaluable from C++. */
#ifdef __cplusplus
#define SE_INLINE static constexpr
#else
#define SE_INLINE static inline
#endif

/* The opcode tables below name, for every opcode, who calls it: the host (the
 * `opcode` of a half's dispatcher) or the half (the `opcode` of its call of
 * the host callback). */
#define SE_BY_HOST 0
#define SE_BY_HALF 1

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Host callback
 * ------------------------------------------------------------------------- */

/* The host's function, stored by each half as `seaudioMaster`. A half calls it
 * with the address of its own record (SEModuleRecord or SEGUIRecord, never the
 * object that holds it), then opcode (a DH_ or GH_ code), index, value, ptr and
 * fvalue. The host answers one word: a number or an address. */
typedef intptr_t(SE_CDECL* SEHostCallback)(void* record, int32_t opcode, int32_t index, int32_t value,
                                           void* ptr, float fvalue);

/* ---------------------------------------------------------------------------
 * Factory: the library's two exports
 * ------------------------------------------------------------------------- */

/* Filled by getModuleProperties into a record the host owns (at least 24
 * bytes). The library writes these fields and no other byte. */
typedef struct SEModuleDescriptor {
    const char* identifier;   /* module 0: the library's file name without extension */
    const char* displayName;  /* module 0: the long name that opens the about text */
    const char* aboutText;    /* module 0: lines joined by a line feed, none at the end */
    int32_t unnamed12;        /* never written: the host's bytes stay */
    uint32_t propertyBits;    /* module 0: SE_PROPERTY_BITS */
    int32_t frameworkVersion; /* every module index: SE_FRAMEWORK_VERSION */
} SEModuleDescriptor;

#define SE_PROPERTY_BITS 0x100u
#define SE_FRAMEWORK_VERSION 2230

/* Type codes: the second argument of makeModule. */
enum {
    MT_DSP = 1, /* makeModule answers the address of a new DSP half's SEModuleRecord */
    MT_GUI = 2  /* makeModule answers the address of a new GUI half's SEGUIRecord */
};

/* Called by the host with module index 0 (and maybe others). Answers 1 and
 * fills the descriptor for module 0; answers 0 for any other index, having
 * written only frameworkVersion. */
typedef int32_t(SE_CDECL* SEGetModulePropertiesFn)(int32_t moduleIndex, SEModuleDescriptor* descriptor);

/* Called by the host once per half it wants. Answers the address of the new
 * half's record, or null for another module index, another type, or when no
 * storage is left. The half keeps hostCallback and copies hostValue into its
 * record; neither is tested. */
typedef void*(SE_CDECL* SEMakeModuleFn)(int32_t moduleIndex, int32_t type, SEHostCallback hostCallback,
                                        intptr_t hostValue);

/* The two exports themselves, as a module library defines them (with
 * SE_EXPORT) and as a program that links one in calls them directly. */
int32_t SE_ENTRY getModuleProperties(int32_t moduleIndex, SEModuleDescriptor* descriptor);
void* SE_ENTRY makeModule(int32_t moduleIndex, int32_t type, SEHostCallback hostCallback, intptr_t hostValue);

/* ---------------------------------------------------------------------------
 * DSP half
 * ------------------------------------------------------------------------- */

#define SE_MODULE_MAGIC 0x5345504Cu /* bytes 4C 50 45 53 */
#define SE_GUI_MAGIC 0x5345504Du    /* bytes 4D 50 45 53 */
#define SE_RECORD_VERSION 1         /* the version of both records, DSP and GUI */

struct SEModuleRecord;
struct SEEvent;

/* The DSP dispatcher, called by the host with a DSPOP_ opcode; answers 0, 1 or
 * an address as the opcode table says. */
typedef intptr_t(SE_CDECL* SEModuleDispatchFn)(struct SEModuleRecord* record, int32_t opcode, int32_t index,
                                               int32_t value, void* ptr, float fvalue);

/* The process entry, called by the host with the half object (the record's
 * `object` field, not the record). A host may pass further arguments (cdecl
 * lets the caller clean them up); the framework reads none. The answer is the
 * process operation's result (the idle module answers the host's DH_IDLE).
 *
 * The host stand-in of this library (host/) always passes two more, and calls
 * every process entry as an SEProcessBlockFn:
 *   buffer_offset  the first sample to do, the same offset in every pin buffer
 *                  (0 <= buffer_offset < the announced block size);
 *   sample_count   how many samples to do from there (1 <= sample_count <=
 *                  the announced block size - buffer_offset).
 * So a block can be shorter than the size announced with DSPOP_SET_BLOCK_SIZE,
 * and the host splits a block at the time stamp of each event due in it: it
 * delivers the event with its sample clock at the stamp, then calls process
 * for the next part of the block with that part's offset. During a call the
 * sample clock (DH_GET_SAMPLE_CLOCK) is the clock of the sample at
 * buffer_offset, and the base clock of every buffer (DH_GET_BUFFER_BASE_CLOCK)
 * that of the block's first sample, buffer element 0. An entry of the
 * one-argument form ignores the two and does the whole announced block; the
 * framework's ProcessMember makes an entry of either form. */
typedef intptr_t(SE_CDECL* SEProcessFn)(void* object);
typedef intptr_t(SE_CDECL* SEProcessBlockFn)(void* object, int32_t buffer_offset, int32_t sample_count);

/* The event entry, called by the host with the half object and one event that
 * is due now. Answers nothing of meaning. */
typedef void(SE_CDECL* SEEventFn)(void* object, struct SEEvent* event);

/* The DSP half's record, 48 bytes on 32-bit builds. The host receives its
 * address from makeModule; every DH_ call passes it back. */
typedef struct SEModuleRecord {
    uint32_t magic;                /* SE_MODULE_MAGIC */
    int32_t version;               /* SE_RECORD_VERSION */
    intptr_t hostValue;            /* the host's own value, never read by the half */
    void* object;                  /* the SEModule_base object that holds the record */
    int32_t spare;                 /* 0 */
    SEModuleDispatchFn dispatcher; /* called by the host with DSPOP_ opcodes */
    SEProcessFn process;           /* called by the host for each block; changes with DH_PROCESS_CHANGED */
    SEEventFn event;               /* called by the host with each event at its sample clock */
    int32_t reserved[4];           /* 0 */
} SEModuleRecord;

/* A process member as a half installs it: an entry that takes the half object
 * as its first argument, and an adjustment (0 for every member this library
 * installs). 8 bytes on 32-bit builds; pointer-sized fields elsewhere. */
typedef struct SEProcessMember {
    SEProcessFn entry;
    intptr_t adjustment;
} SEProcessMember;

/* Answer of DSPOP_GET_PROCESS_MEMBER: one record shared by all halves and
 * overwritten by every request; 16 bytes on 32-bit builds. */
typedef struct SEProcessMemberInfo {
    int32_t count;   /* 1 */
    int32_t size;    /* byte size of the member at `address`: 8 on 32-bit builds */
    void* address;   /* the requesting half's SEProcessMember */
    int32_t kind;    /* 1002 */
} SEProcessMemberInfo;

/* The DSP record's opcodes, one row each: X(caller, name, number, pin), where
 * pin is 1 when the call's `index` names a DSP pin.
 *
 * Host to DSP half (SE_BY_HOST): the `opcode` of SEModuleDispatchFn, compared
 * unsigned; any other value answers 0 and runs nothing.
 * DSP half to host (SE_BY_HALF): the `opcode` of a DSP half's SEHostCallback
 * call. Unused arguments are 0, ptr null, fvalue 0.0. */
#define SE_DSP_OPCODES(X)                                                                                     \
    X(SE_BY_HOST, DSPOP_OPEN, 0, 0)                /* runs Open (pin allocation); answers 0 */                 \
    X(SE_BY_HOST, DSPOP_CLOSE, 1, 0)               /* runs Close, then deletes the half; answers 1 */          \
    X(SE_BY_HOST, DSPOP_SET_SAMPLE_RATE, 2, 0)     /* rate in fvalue; answers 0 */                             \
    X(SE_BY_HOST, DSPOP_SET_BLOCK_SIZE, 3, 0)      /* size in value; answers 0 */                              \
    X(SE_BY_HOST, DSPOP_DESCRIBE_PIN, 6, 0)        /* fills the SEPinProperties at ptr for description index; \
                                                      answers 1 or 0 */                                        \
    X(SE_BY_HOST, DSPOP_NOTIFY, 8, 0)              /* runs OnNotify, then OnNotifyIndex when index > 0;        \
                                                      answers 0 */                                             \
    X(SE_BY_HOST, DSPOP_HOST_MESSAGE, 12, 0)       /* runs OnHostMessage(value, index, ptr); answers 0 */      \
    X(SE_BY_HOST, DSPOP_GET_PROCESS_MEMBER, 13, 0) /* answers the address of the shared SEProcessMemberInfo */ \
    X(SE_BY_HALF, DH_PIN_SEND, 0, 1)               /* value, ptr: the first argument; answer passed back */    \
    X(SE_BY_HALF, DH_PIN_QUERY, 1, 1)              /* nonzero answer means true */                             \
    X(SE_BY_HALF, DH_GET_SAMPLE_CLOCK, 3, 0)       /* answers the unsigned 32-bit sample clock */              \
    X(SE_BY_HALF, DH_PIN_SEND_TIMED, 4, 1)         /* value, ptr: the sample clock; answer passed back */      \
    X(SE_BY_HALF, DH_GET_PIN_BUFFER, 7, 1)         /* answers the address of the pin's float buffer */         \
    X(SE_BY_HALF, DH_GET_BUFFER_BASE_CLOCK, 8, 1)  /* answers the clock of the buffer's first sample */        \
    X(SE_BY_HALF, DH_IDLE, 10, 0)                  /* sent by an idle process call; answer passed back */      \
    X(SE_BY_HALF, DH_GET_PIN_COUNT, 14, 0)         /* answers the number of DSP pins, signed */                \
    X(SE_BY_HALF, DH_POST_EVENT, 19, 0)            /* ptr: an SEEvent valid during the call only */            \
    X(SE_BY_HALF, DH_PROCESS_CHANGED, 22, 0)       /* the record's process field has changed */

/* Dispatcher opcodes that the DSP half does not accept: each fails a check and
 * answers 0. They carry no name in a trace. X(name, number). */
#define SE_DSP_REJECTED_OPCODES(X) \
    X(DSPOP_REJECTED_7, 7)         \
    X(DSPOP_REJECTED_10, 10)

#define SE_OPCODE_ENUMERATOR(caller, name, number, pin) name = number,
#define SE_CODE_ENUMERATOR(name, number) name = number,
enum { SE_DSP_OPCODES(SE_OPCODE_ENUMERATOR) SE_DSP_REJECTED_OPCODES(SE_CODE_ENUMERATOR) };

/* The lookups of one opcode table: NameFn(caller, opcode) answers the row's
 * name ("DSPOP_OPEN", "DH_IDLE", ...) or null for an opcode that the table has
 * not; PinFn(caller, opcode) answers 1 when the row's `index` names a pin. */
#define SE_OPCODE_NAME_ROW(c, name, number, pin) \
    if (caller == (c) && opcode == (number)) return #name;
#define SE_OPCODE_PIN_ROW(c, name, number, pin) \
    if (caller == (c) && opcode == (number)) return (pin);
#define SE_OPCODE_LOOKUPS(TABLE, NameFn, PinFn)                \
    SE_INLINE const char* NameFn(int caller, int32_t opcode) { \
        TABLE(SE_OPCODE_NAME_ROW)                              \
        return 0;                                              \
    }                                                          \
    SE_INLINE int PinFn(int caller, int32_t opcode) {          \
        TABLE(SE_OPCODE_PIN_ROW)                               \
        return 0;                                              \
    }

/* SEDspOpcodeName, SEDspOpcodeNamesPin; the rejected opcodes have no name. */
SE_OPCODE_LOOKUPS(SE_DSP_OPCODES, SEDspOpcodeName, SEDspOpcodeNamesPin)

/* ---------------------------------------------------------------------------
 * Pin descriptions
 * ------------------------------------------------------------------------- */

/* One pin description, 32 bytes on 32-bit builds: filled by the DSP half for
 * DSPOP_DESCRIBE_PIN (and for its own pin allocation). A cleared record reads
 * as no variable, DR_IN, DT_CHOICE, no name, no text, no flags. */
typedef struct SEPinProperties {
    void* variable;        /* the module's storage for the value, or null */
    int32_t direction;     /* DR_IN or DR_OUT */
    int32_t datatype;      /* DT_ code */
    const char* name;      /* the pin's name, a constant of the library */
    int32_t spare1;        /* left 0 */
    const char* valueText; /* for DT_CHOICE: the enumeration list, e.g. "180,360" */
    uint32_t flags;        /* IO_ bits */
    int32_t spare2;        /* left 0 */
} SEPinProperties;

/* Directions. */
enum {
    DR_IN = 0, /* input pin */
    DR_OUT = 1 /* output pin */
};

/* Flag bits that the framework tests; other bits pass to the host untouched. */
#define IO_REPEAT_LAST 0x8u          /* last description: the leftover host pins get its data type */
#define IO_PRIVATE 0x100u            /* permits IO_PATCH_STORE */
#define IO_UI_COMMUNICATION 0x400u   /* a GUI pin: no DSP pin object unless IO_UI_WITH_DSP_PIN */
#define IO_UI_WITH_DSP_PIN 0x8000u   /* with IO_UI_COMMUNICATION: it gets a DSP pin object anyway */
#define IO_PATCH_STORE 0x10000u      /* stored with the patch: needs IO_PRIVATE, IO_UI_COMMUNICATION or DR_OUT */

/* The flag bits above, one row each, lowest bit first: X(name). */
#define SE_PIN_FLAGS(X)      \
    X(IO_REPEAT_LAST)        \
    X(IO_PRIVATE)            \
    X(IO_UI_COMMUNICATION)   \
    X(IO_UI_WITH_DSP_PIN)    \
    X(IO_PATCH_STORE)

/* All of them: a bit outside this set has no IO_ name. */
#define SE_PIN_FLAG_BIT(name) | (name)
#define SE_NAMED_PIN_FLAGS (0u SE_PIN_FLAGS(SE_PIN_FLAG_BIT))

/* The name of one flag bit ("IO_PRIVATE"), or null for a bit, or a value of
 * several bits, that has none. */
#define SE_PIN_FLAG_NAME_ROW(name) \
    if (bit == (name)) return #name;
SE_INLINE const char* SEPinFlagName(uint32_t bit) {
    SE_PIN_FLAGS(SE_PIN_FLAG_NAME_ROW)
    return 0;
}

/* A description with these flags gets a DSP pin object (and counts in the
 * host's answer to DH_GET_PIN_COUNT): unless it is a GUI pin without
 * IO_UI_WITH_DSP_PIN. */
SE_INLINE int SEGetsDspPin(uint32_t flags) {
    return (flags & IO_UI_COMMUNICATION) == 0 || (flags & IO_UI_WITH_DSP_PIN) != 0;
}

/* Data types (compared unsigned), one row each: X(name, code). The format's
 * table runs from code 0 to SE_LAST_DATA_TYPE; codes 1-4, 7 and 8 have no
 * name. */
#define SE_DATA_TYPES(X)                                                                            \
    X(DT_CHOICE, 0)  /* 16-bit enumeration choice; the list is in valueText */                      \
    X(DT_FSAMPLE, 5) /* audio: the pin holds the address of a float buffer asked of the host */     \
    X(DT_REAL, 6)    /* 32-bit float */
#define SE_LAST_DATA_TYPE 8

enum { SE_DATA_TYPES(SE_CODE_ENUMERATOR) };

/* The name of a data type code ("DT_REAL"), or null for a code without one. */
#define SE_DATA_TYPE_NAME_ROW(name, code) \
    if (datatype == (code)) return #name;
SE_INLINE const char* SEDataTypeName(int32_t datatype) {
    SE_DATA_TYPES(SE_DATA_TYPE_NAME_ROW)
    return 0;
}

/* ---------------------------------------------------------------------------
 * Events
 * ------------------------------------------------------------------------- */

/* One time-stamped event, 24 bytes on 32-bit builds: delivered by the host
 * through the record's event entry, and posted by the half with DH_POST_EVENT.
 * The member word of EV_MEMBER_CALL is the first word of a member pointer, as
 * wide as an address: on 64-bit builds `data` is 64 bits wide and carries it
 * whole (a function address, or 1 + a byte position in the table of virtual
 * operations), never cut to 32 bits. A half runs only words it posted itself. */
typedef struct SEEvent {
    uint32_t time_stamp; /* the sample clock at which it takes effect */
    int32_t type;        /* EV_ code */
    int32_t value1;
    int32_t value2;      /* EV_TIMED_MESSAGE reads its low 16 bits, signed */
    intptr_t data;       /* EV_PIN_STATUS: the DSP pin index; EV_MEMBER_CALL: the member word */
    intptr_t reserved;   /* 0 when posted; never read */
} SEEvent;

/* Event types; any other type is ignored on delivery. */
enum {
    EV_PIN_STATUS = 0,    /* the pin `data` receives value1 as its status */
    EV_TIMED_MESSAGE = 2, /* OnTimedMessage(time_stamp, value1, (int16)value2) */
    EV_MEMBER_CALL = 21   /* the member operation named by the member word in `data` runs on the half */
};

/* ---------------------------------------------------------------------------
 * GUI half
 * ------------------------------------------------------------------------- */

struct SEGUIRecord;

/* The GUI dispatcher, called by the host with a GUIOP_ opcode; answers 0, or 1
 * for GUIOP_CLOSE and a true GUIOP_QUERY_10. */
typedef int32_t(SE_CDECL* SEGUIDispatchFn)(struct SEGUIRecord* record, int32_t opcode, int32_t index,
                                           int32_t value, void* ptr, float fvalue);

/* The GUI half's record, 40 bytes on 32-bit builds. */
typedef struct SEGUIRecord {
    uint32_t magic;             /* SE_GUI_MAGIC */
    int32_t version;            /* SE_RECORD_VERSION */
    SEGUIDispatchFn dispatcher; /* called by the host with GUIOP_ opcodes */
    intptr_t hostValue;         /* the host's own value, never read by the half */
    void* object;               /* the SEGUI_base object that holds the record */
    int32_t reserved[5];        /* 0 */
} SEGUIRecord;

/* The GUI record's opcodes, one row each: X(caller, name, number, pin), where
 * pin is 1 when the call's `index` names a pin.
 *
 * Host to GUI half (SE_BY_HOST): the `opcode` of SEGUIDispatchFn; any other
 * value answers 0.
 * GUI half to host (SE_BY_HALF): the `opcode` of a GUI half's SEHostCallback
 * call. */
#define SE_GUI_OPCODES(X)                                                                                      \
    X(SE_BY_HOST, GUIOP_START, 0, 0)           /* OnStart(index == 1) */                                        \
    X(SE_BY_HOST, GUIOP_CLOSE, 1, 0)           /* OnClose, then deletes the half; answers 1 */                  \
    X(SE_BY_HOST, GUIOP_REQUEST_2, 2, 0)       /* OnRequest2(index, ptr) */                                     \
    X(SE_BY_HOST, GUIOP_REQUEST_3, 3, 0)       /* OnRequest3(ptr, fvalue, {index, value}) */                    \
    X(SE_BY_HOST, GUIOP_REQUEST_4, 4, 0)       /* OnRequest4(ptr, fvalue, {index, value}) */                    \
    X(SE_BY_HOST, GUIOP_REQUEST_5, 5, 0)       /* OnRequest5(ptr, fvalue, {index, value}) */                    \
    X(SE_BY_HOST, GUIOP_REQUEST_6, 6, 0)       /* OnRequest6(value, index, ptr) */                              \
    X(SE_BY_HOST, GUIOP_PIN_CHANGED, 7, 1)     /* OnPinChanged(pin index) */                                    \
    X(SE_BY_HOST, GUIOP_REQUEST_8, 8, 0)       /* OnRequest8(ptr) */                                            \
    X(SE_BY_HOST, GUIOP_REQUEST_9, 9, 0)       /* OnRequest9(ptr) */                                            \
    X(SE_BY_HOST, GUIOP_QUERY_10, 10, 0)       /* OnQuery10(); answers 1 when true */                           \
    X(SE_BY_HOST, GUIOP_REQUEST_11, 11, 0)     /* OnRequest11(index) */                                         \
    X(SE_BY_HOST, GUIOP_REQUEST_12, 12, 0)     /* OnRequest12(index) */                                         \
    X(SE_BY_HALF, GH_PIN_WRITE_TEXT, 6, 1)     /* ptr: the text's characters */                                 \
    X(SE_BY_HALF, GH_PIN_READ_TEXT, 7, 1)      /* answers the address of the pin's narrow text */               \
    X(SE_BY_HALF, GH_REQUEST_8, 8, 0)          /* caller's index, value, ptr; answer passed back */             \
    X(SE_BY_HALF, GH_PIN_READ, 14, 1)          /* ptr: a 4-byte cell the host writes the value into */          \
    X(SE_BY_HALF, GH_PIN_WRITE, 15, 1)         /* value: an integer or 0, fvalue: a float or 0.0 */             \
    X(SE_BY_HALF, GH_PIN_READ_WIDE_TEXT, 17, 1) /* value 0, ptr null: answers n; value n, ptr buffer: the host \
                                                   fills it */                                                   \
    X(SE_BY_HALF, GH_REQUEST_18, 18, 0)        /* caller's ptr; answer passed back */                           \
    X(SE_BY_HALF, GH_REQUEST_19, 19, 0)        /* caller's ptr; answer passed back */                           \
    X(SE_BY_HALF, GH_QUERY_20, 20, 0)          /* caller's ptr; nonzero answer means true */

enum { SE_GUI_OPCODES(SE_OPCODE_ENUMERATOR) };

/* SEGuiOpcodeName, SEGuiOpcodeNamesPin. */
SE_OPCODE_LOOKUPS(SE_GUI_OPCODES, SEGuiOpcodeName, SEGuiOpcodeNamesPin)

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---------------------------------------------------------------------------
 * The 32-bit layout, from the format's tables
 * ------------------------------------------------------------------------- */
#if UINTPTR_MAX == 0xFFFFFFFFu
#include <stddef.h>
#ifdef __cplusplus
#define SE_STATIC_ASSERT static_assert
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define SE_STATIC_ASSERT _Static_assert
#else
/* C99 has no _Static_assert: a false condition declares an array of size -1,
 * named for its line. */
#define SE_STATIC_ASSERT(condition, what) SE_STATIC_ASSERT_AT(condition, __LINE__)
#define SE_STATIC_ASSERT_AT(condition, line) SE_STATIC_ASSERT_NAMED(condition, line)
#define SE_STATIC_ASSERT_NAMED(condition, line) typedef char se_static_assert_line_##line[(condition) ? 1 : -1]
#endif
SE_STATIC_ASSERT(sizeof(SEModuleDescriptor) == 24, "SEModuleDescriptor size");
SE_STATIC_ASSERT(offsetof(SEModuleDescriptor, identifier) == 0, "identifier");
SE_STATIC_ASSERT(offsetof(SEModuleDescriptor, displayName) == 4, "displayName");
SE_STATIC_ASSERT(offsetof(SEModuleDescriptor, aboutText) == 8, "aboutText");
SE_STATIC_ASSERT(offsetof(SEModuleDescriptor, unnamed12) == 12, "unnamed12");
SE_STATIC_ASSERT(offsetof(SEModuleDescriptor, propertyBits) == 16, "propertyBits");
SE_STATIC_ASSERT(offsetof(SEModuleDescriptor, frameworkVersion) == 20, "frameworkVersion");

SE_STATIC_ASSERT(sizeof(SEModuleRecord) == 48, "SEModuleRecord size");
SE_STATIC_ASSERT(offsetof(SEModuleRecord, magic) == 0, "magic");
SE_STATIC_ASSERT(offsetof(SEModuleRecord, version) == 4, "version");
SE_STATIC_ASSERT(offsetof(SEModuleRecord, hostValue) == 8, "hostValue");
SE_STATIC_ASSERT(offsetof(SEModuleRecord, object) == 12, "object");
SE_STATIC_ASSERT(offsetof(SEModuleRecord, spare) == 16, "spare");
SE_STATIC_ASSERT(offsetof(SEModuleRecord, dispatcher) == 20, "dispatcher");
SE_STATIC_ASSERT(offsetof(SEModuleRecord, process) == 24, "process");
SE_STATIC_ASSERT(offsetof(SEModuleRecord, event) == 28, "event");
SE_STATIC_ASSERT(offsetof(SEModuleRecord, reserved) == 32, "reserved");

SE_STATIC_ASSERT(sizeof(SEProcessMember) == 8, "SEProcessMember size");
SE_STATIC_ASSERT(offsetof(SEProcessMember, entry) == 0, "entry");
SE_STATIC_ASSERT(offsetof(SEProcessMember, adjustment) == 4, "adjustment");

SE_STATIC_ASSERT(sizeof(SEProcessMemberInfo) == 16, "SEProcessMemberInfo size");
SE_STATIC_ASSERT(offsetof(SEProcessMemberInfo, count) == 0, "count");
SE_STATIC_ASSERT(offsetof(SEProcessMemberInfo, size) == 4, "size");
SE_STATIC_ASSERT(offsetof(SEProcessMemberInfo, address) == 8, "address");
SE_STATIC_ASSERT(offsetof(SEProcessMemberInfo, kind) == 12, "kind");

SE_STATIC_ASSERT(sizeof(SEPinProperties) == 32, "SEPinProperties size");
SE_STATIC_ASSERT(offsetof(SEPinProperties, variable) == 0, "variable");
SE_STATIC_ASSERT(offsetof(SEPinProperties, direction) == 4, "direction");
SE_STATIC_ASSERT(offsetof(SEPinProperties, datatype) == 8, "datatype");
SE_STATIC_ASSERT(offsetof(SEPinProperties, name) == 12, "name");
SE_STATIC_ASSERT(offsetof(SEPinProperties, spare1) == 16, "spare1");
SE_STATIC_ASSERT(offsetof(SEPinProperties, valueText) == 20, "valueText");
SE_STATIC_ASSERT(offsetof(SEPinProperties, flags) == 24, "flags");
SE_STATIC_ASSERT(offsetof(SEPinProperties, spare2) == 28, "spare2");

SE_STATIC_ASSERT(sizeof(SEEvent) == 24, "SEEvent size");
SE_STATIC_ASSERT(offsetof(SEEvent, time_stamp) == 0, "time_stamp");
SE_STATIC_ASSERT(offsetof(SEEvent, type) == 4, "type");
SE_STATIC_ASSERT(offsetof(SEEvent, value1) == 8, "value1");
SE_STATIC_ASSERT(offsetof(SEEvent, value2) == 12, "value2");
SE_STATIC_ASSERT(offsetof(SEEvent, data) == 16, "data");
SE_STATIC_ASSERT(offsetof(SEEvent, reserved) == 20, "reserved");

SE_STATIC_ASSERT(sizeof(SEGUIRecord) == 40, "SEGUIRecord size");
SE_STATIC_ASSERT(offsetof(SEGUIRecord, magic) == 0, "magic");
SE_STATIC_ASSERT(offsetof(SEGUIRecord, version) == 4, "version");
SE_STATIC_ASSERT(offsetof(SEGUIRecord, dispatcher) == 8, "dispatcher");
SE_STATIC_ASSERT(offsetof(SEGUIRecord, hostValue) == 12, "hostValue");
SE_STATIC_ASSERT(offsetof(SEGUIRecord, object) == 16, "object");
SE_STATIC_ASSERT(offsetof(SEGUIRecord, reserved) == 20, "reserved");
#endif

#endif /* SE_SDK2_SE_ABI_H */
