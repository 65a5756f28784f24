// Binary layouts shared with a VST 2 (interface 2400) host.
//
// These records cross the library boundary, so every field, width and offset is fixed by the
// host interface. The structs are written out field by field and pinned with static_asserts for
// both pointer widths (4 bytes on 32-bit ARM, 8 on 64-bit ARM and x86_64), so a change that would
// break a host fails to compile instead of failing inside someone's session.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rad {

struct EffectRecord;

using HostCallback = intptr_t (*)(EffectRecord* effect, int32_t request, int32_t index,
                                  intptr_t value, void* ptr, float option);
using DispatchFunction = intptr_t (*)(EffectRecord* effect, int32_t request, int32_t index,
                                      intptr_t value, void* ptr, float option);
using ProcessFunction = void (*)(EffectRecord* effect, float** inputs, float** outputs,
                                 int32_t frames);
using ProcessDoubleFunction = void (*)(EffectRecord* effect, double** inputs, double** outputs,
                                       int32_t frames);
using SetParameterFunction = void (*)(EffectRecord* effect, int32_t index, float value);
using GetParameterFunction = float (*)(EffectRecord* effect, int32_t index);

constexpr int32_t kEffectMagic = 0x56737450; // 'VstP'
constexpr int32_t kInterfaceVersion = 2400;

// Effect record flags.
constexpr int32_t kFlagReplacing = 0x10;
constexpr int32_t kFlagOpaqueState = 0x20;
constexpr int32_t kFlagInstrument = 0x100;

// The record the host reads. Offsets: 64-bit / 32-bit.
struct EffectRecord {
    int32_t magic;                                //  0 /  0
    DispatchFunction dispatch;                    //  8 /  4
    ProcessFunction legacyProcess;                // 16 /  8
    SetParameterFunction setParameter;            // 24 / 12
    GetParameterFunction getParameter;            // 32 / 16
    int32_t numPrograms;                          // 40 / 20
    int32_t numParams;                            // 44 / 24
    int32_t numInputs;                            // 48 / 28
    int32_t numOutputs;                           // 52 / 32
    int32_t flags;                                // 56 / 36
    intptr_t reserved1;                           // 64 / 40
    intptr_t reserved2;                           // 72 / 44
    int32_t initialDelay;                         // 80 / 48
    int32_t realQualities;                        // 84 / 52
    int32_t offQualities;                         // 88 / 56
    float ioRatio;                                // 92 / 60
    void* object;                                 // 96 / 64
    void* user;                                   // 104 / 68
    int32_t uniqueId;                             // 112 / 72
    int32_t version;                              // 116 / 76
    ProcessFunction processReplacing;             // 120 / 80
    ProcessDoubleFunction processDoubleReplacing; // 128 / 84
    char future[56];                              // 136 / 88
};

// Requests the host sends to the plug-in through the record's request function, with the thread
// each comes from. Codes from 1 to kLastEffectRequest are answered or refused; every other code
// is refused.
namespace effectRequest {
constexpr int32_t kOpen = 0;                // [main thread] refused: the entry function sets all up
constexpr int32_t kClose = 1;               // [main thread, not processing]
constexpr int32_t kSetProgram = 2;          // [main thread] value = program number
constexpr int32_t kGetProgram = 3;          // [any thread]
constexpr int32_t kSetProgramName = 4;      // [main thread] refused: programs are not renamed
constexpr int32_t kGetProgramName = 5;      // [main thread] ptr = text, 24 chars + NUL
constexpr int32_t kGetParamUnit = 6;        // [main thread] index, ptr = text, 31 chars + NUL
constexpr int32_t kGetParamDisplay = 7;     // [main thread] index, ptr = text, 31 chars + NUL
constexpr int32_t kGetParamName = 8;        // [main thread] index, ptr = text, 31 chars + NUL
constexpr int32_t kSetSampleRate = 10;      // [main thread, not processing] option = rate in Hz
constexpr int32_t kSetBlockSize = 11;       // [main thread, not processing] value = frames
constexpr int32_t kSwitchProcessing = 12;   // [main thread] value 1 resumes, 0 suspends
constexpr int32_t kGetState = 23;           // [main thread] ptr = where the block's address goes
constexpr int32_t kSetState = 24;           // [main thread] ptr = bytes, value = length
constexpr int32_t kDeliverEvents = 25;      // [audio thread] ptr = HostEventList
constexpr int32_t kCanAutomate = 26;        // [any thread] index
constexpr int32_t kTextToParam = 27;        // [main thread] index, ptr = text
constexpr int32_t kGetProgramNameAt = 29;   // [main thread] index, ptr = text, 24 chars + NUL
constexpr int32_t kGetInputPin = 33;        // [main thread] index, ptr = PinProperties
constexpr int32_t kGetOutputPin = 34;       // [main thread] index, ptr = PinProperties
constexpr int32_t kGetCategory = 35;        // [any thread]
constexpr int32_t kSetBypass = 44;          // [any thread] refused: the plug-in has no bypass
constexpr int32_t kGetEffectName = 45;      // [any thread] ptr = text, 32 chars + NUL
constexpr int32_t kGetVendorText = 47;      // [any thread] ptr = text, 64 chars + NUL
constexpr int32_t kGetProductText = 48;     // [any thread] ptr = text, 64 chars + NUL
constexpr int32_t kGetVendorVersion = 49;   // [any thread]
constexpr int32_t kVendorSpecific = 50;     // [main thread] index = call code, value = sub-command
constexpr int32_t kCanDo = 51;              // [any thread] ptr = capability text
constexpr int32_t kGetTailSize = 52;        // [any thread]
constexpr int32_t kGetParamProperties = 56; // [main thread] index, ptr = ParameterProperties
constexpr int32_t kGetInterfaceVersion = 58; // [any thread]
constexpr int32_t kStartProcess = 71;        // [any thread] refused: kSwitchProcessing is enough
constexpr int32_t kStopProcess = 72;         // [any thread] refused
constexpr int32_t kSetPrecision = 77;        // [main thread] value = precision
constexpr int32_t kMidiInputChannels = 78;   // [any thread]
constexpr int32_t kMidiOutputChannels = 79;  // [any thread]
constexpr int32_t kLastEffectRequest = 79;
} // namespace effectRequest

// Requests the plug-in sends to the host, with the thread it sends them from.
namespace hostRequest {
constexpr int32_t kAutomate = 0;       // [any thread] index, option = new normalised value
constexpr int32_t kVersion = 1;        // [main thread] before the record exists
constexpr int32_t kGetTime = 7;        // [audio thread] value = kTimeRequestMask
constexpr int32_t kProcessEvents = 8;  // [audio thread] ptr = HostEventList
constexpr int32_t kUpdateDisplay = 42; // [main thread]
// Asked by plug-ins of other makers, answered by the host layer; Tarnwel never sends them.
constexpr int32_t kCurrentId = 2;           // [any thread]
constexpr int32_t kIdle = 3;                // [main thread]
constexpr int32_t kGetSampleRate = 16;      // [any thread]
constexpr int32_t kGetBlockSize = 17;       // [any thread]
constexpr int32_t kGetInputLatency = 18;    // [any thread]
constexpr int32_t kGetOutputLatency = 19;   // [any thread]
constexpr int32_t kGetProcessLevel = 23;    // [any thread]
constexpr int32_t kGetAutomationState = 24; // [any thread]
constexpr int32_t kGetVendorText = 32;      // [any thread] ptr = text of 64
constexpr int32_t kGetProductText = 33;     // [any thread] ptr = text of 64
constexpr int32_t kGetVendorVersion = 34;   // [any thread]
constexpr int32_t kCanDo = 37;              // [any thread] ptr = capability text
constexpr int32_t kGetLanguage = 38;        // [any thread]
constexpr int32_t kBeginEdit = 43;          // [main thread] index
constexpr int32_t kEndEdit = 44;            // [main thread] index
} // namespace hostRequest

// Answers and flags of the requests above.
constexpr intptr_t kCategoryEffect = 1;     // kGetCategory
constexpr intptr_t kCategoryInstrument = 2; // kGetCategory
constexpr intptr_t kPrecisionFloat = 0;     // kSetPrecision: 32-bit float processing
constexpr intptr_t kMidiChannels = 16;      // kMidiInputChannels, kMidiOutputChannels

namespace pinFlag {
constexpr int32_t kActive = 1 << 0;
constexpr int32_t kStereoFirst = 1 << 1; // first channel of a stereo pair
} // namespace pinFlag

namespace paramFlag {
constexpr int32_t kIsSwitch = 1 << 0;
constexpr int32_t kUsesIntegerRange = 1 << 1; // minInteger and maxInteger are set
constexpr int32_t kUsesIntegerStep = 1 << 3;  // stepInteger and largeStepInteger are set
} // namespace paramFlag

// Host time record, the answer to the time request.
struct HostTimeInfo {
    double samplePos;           //  0
    double sampleRate;          //  8
    double nanoSeconds;         // 16
    double ppqPos;              // 24
    double tempo;               // 32
    double barStartPos;         // 40
    double cycleStartPos;       // 48
    double cycleEndPos;         // 56
    int32_t timeSigNumerator;   // 64
    int32_t timeSigDenominator; // 68
    int32_t smpteOffset;        // 72
    int32_t smpteFrameRate;     // 76
    int32_t samplesToNextClock; // 80
    int32_t flags;              // 84
};

namespace timeFlag {
constexpr int32_t kPlaying = 1 << 1;
constexpr int32_t kCycleActive = 1 << 2;
constexpr int32_t kRecording = 1 << 3;
constexpr int32_t kPpqValid = 1 << 9;
constexpr int32_t kTempoValid = 1 << 10;
constexpr int32_t kBarsValid = 1 << 11;
constexpr int32_t kCyclePosValid = 1 << 12;
constexpr int32_t kTimeSigValid = 1 << 13;
} // namespace timeFlag

// Bits asked for with the time request: musical position, tempo, bar start, cycle, signature.
constexpr intptr_t kTimeRequestMask = timeFlag::kPpqValid | timeFlag::kTempoValid |
                                      timeFlag::kBarsValid | timeFlag::kCyclePosValid |
                                      timeFlag::kTimeSigValid;
static_assert(kTimeRequestMask == 0x3E00, "the time request asks for bits 9 to 13");

// One event of a host event list; every kind shares the first three fields.
struct HostEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};

constexpr int32_t kMidiEventType = 1;

struct HostMidiEvent {
    int32_t type;            //  0
    int32_t byteSize;        //  4
    int32_t deltaFrames;     //  8
    int32_t flags;           // 12
    int32_t noteLength;      // 16
    int32_t noteOffset;      // 20
    uint8_t midiData[4];     // 24
    int8_t detune;           // 28
    uint8_t noteOffVelocity; // 29
    uint8_t reserved1;       // 30
    uint8_t reserved2;       // 31
};

// A host event list; the host declares a short array and allocates as many entries as it sends.
template <size_t N> struct HostEventListN {
    int32_t numEvents;
    intptr_t reserved;
    HostEvent* events[N];
};
using HostEventList = HostEventListN<2>;

// Pin record of kGetInputPin and kGetOutputPin.
struct PinProperties {
    char label[64];      //  0
    int32_t flags;       // 64
    int32_t arrangement; // 68
    char shortLabel[8];  // 72
    char future[48];     // 80
};

// Parameter properties record of kGetParamProperties.
struct ParameterProperties {
    float stepFloat;                 //   0
    float smallStepFloat;            //   4
    float largeStepFloat;            //   8
    char label[64];                  //  12
    int32_t flags;                   //  76
    int32_t minInteger;              //  80
    int32_t maxInteger;              //  84
    int32_t stepInteger;             //  88
    int32_t largeStepInteger;        //  92
    char shortLabel[8];              //  96
    int16_t displayIndex;            // 104
    int16_t category;                // 106
    int16_t numParametersInCategory; // 108
    int16_t reserved;                // 110
    char categoryLabel[24];          // 112
    char future[16];                 // 136
};

// MPE settings record of the kVendorMpe call; little-endian int32 fields.
struct MpeSettings {
    int32_t size;        //  0
    int32_t answered;    //  4
    int32_t enabled;     //  8
    int32_t zone;        // 12
    int32_t firstMember; // 16
    int32_t lastMember;  // 20
    int32_t bendRange;   // 24
    int32_t reserved[9]; // 28..63
};

// Call codes of kVendorSpecific (its index) and their sub-commands (its value).
constexpr int32_t kVendorMpe = 0x4D504573;        // 'MPEs'
constexpr int32_t kVendorDescriptor = 0x4D506373; // 'MPcs'
// [main thread] Whether the engine is prepared: 1 prepared, 0 not yet, -1 its preparation failed
// (it could not allocate) and it stays silent until the next resume or rate change. Ours: a host
// that does not know it gets the answer 0 every other code gets.
constexpr int32_t kVendorPrepareState = 0x52447073; // 'RDps'

namespace mpeCall {
constexpr int32_t kGet = 1; // [main thread] fills the MpeSettings record
constexpr int32_t kSet = 2; // [main thread] applies the MpeSettings record
} // namespace mpeCall

namespace descriptorCall {
constexpr int32_t kDescribe = 1;     // [main thread] ptr = where the JSON text's address goes
constexpr int32_t kSetAllValues = 2; // [main thread] ptr = int32 count, then count plain floats
constexpr int32_t kGetAllValues = 3; // [main thread] ptr = room for every plain value
} // namespace descriptorCall

// The layout pins.
#define RAD_PIN(T, field, off64, off32)                                                            \
    static_assert(offsetof(T, field) == (sizeof(void*) == 8 ? (off64) : (off32)),                  \
                  #T "." #field " is misplaced")

RAD_PIN(EffectRecord, magic, 0, 0);
RAD_PIN(EffectRecord, dispatch, 8, 4);
RAD_PIN(EffectRecord, legacyProcess, 16, 8);
RAD_PIN(EffectRecord, setParameter, 24, 12);
RAD_PIN(EffectRecord, getParameter, 32, 16);
RAD_PIN(EffectRecord, numPrograms, 40, 20);
RAD_PIN(EffectRecord, numParams, 44, 24);
RAD_PIN(EffectRecord, numInputs, 48, 28);
RAD_PIN(EffectRecord, numOutputs, 52, 32);
RAD_PIN(EffectRecord, flags, 56, 36);
RAD_PIN(EffectRecord, reserved1, 64, 40);
RAD_PIN(EffectRecord, reserved2, 72, 44);
RAD_PIN(EffectRecord, initialDelay, 80, 48);
RAD_PIN(EffectRecord, realQualities, 84, 52);
RAD_PIN(EffectRecord, offQualities, 88, 56);
RAD_PIN(EffectRecord, ioRatio, 92, 60);
RAD_PIN(EffectRecord, object, 96, 64);
RAD_PIN(EffectRecord, user, 104, 68);
RAD_PIN(EffectRecord, uniqueId, 112, 72);
RAD_PIN(EffectRecord, version, 116, 76);
RAD_PIN(EffectRecord, processReplacing, 120, 80);
RAD_PIN(EffectRecord, processDoubleReplacing, 128, 84);
RAD_PIN(EffectRecord, future, 136, 88);
static_assert(sizeof(EffectRecord) == (sizeof(void*) == 8 ? 192 : 144), "EffectRecord size");

RAD_PIN(HostTimeInfo, ppqPos, 24, 24);
RAD_PIN(HostTimeInfo, tempo, 32, 32);
RAD_PIN(HostTimeInfo, cycleEndPos, 56, 56);
RAD_PIN(HostTimeInfo, timeSigNumerator, 64, 64);
RAD_PIN(HostTimeInfo, timeSigDenominator, 68, 68);
RAD_PIN(HostTimeInfo, flags, 84, 84);
static_assert(sizeof(HostTimeInfo) == 88, "HostTimeInfo size");

RAD_PIN(HostEventList, numEvents, 0, 0);
RAD_PIN(HostEventList, reserved, 8, 4);
RAD_PIN(HostEventList, events, 16, 8);

RAD_PIN(HostMidiEvent, deltaFrames, 8, 8);
RAD_PIN(HostMidiEvent, midiData, 24, 24);
RAD_PIN(HostMidiEvent, detune, 28, 28);
RAD_PIN(HostMidiEvent, noteOffVelocity, 29, 29);
static_assert(sizeof(HostMidiEvent) == 32, "HostMidiEvent size");

RAD_PIN(PinProperties, flags, 64, 64);
RAD_PIN(PinProperties, arrangement, 68, 68);
RAD_PIN(PinProperties, shortLabel, 72, 72);
RAD_PIN(PinProperties, future, 80, 80);
static_assert(sizeof(PinProperties) == 128, "PinProperties size");

RAD_PIN(ParameterProperties, label, 12, 12);
RAD_PIN(ParameterProperties, flags, 76, 76);
RAD_PIN(ParameterProperties, minInteger, 80, 80);
RAD_PIN(ParameterProperties, maxInteger, 84, 84);
RAD_PIN(ParameterProperties, stepInteger, 88, 88);
RAD_PIN(ParameterProperties, largeStepInteger, 92, 92);
RAD_PIN(ParameterProperties, shortLabel, 96, 96);
RAD_PIN(ParameterProperties, displayIndex, 104, 104);
RAD_PIN(ParameterProperties, categoryLabel, 112, 112);
RAD_PIN(ParameterProperties, future, 136, 136);
static_assert(sizeof(ParameterProperties) == 152, "ParameterProperties size");

RAD_PIN(MpeSettings, bendRange, 24, 24);
RAD_PIN(MpeSettings, reserved, 28, 28);
static_assert(sizeof(MpeSettings) == 64, "MpeSettings size");

#undef RAD_PIN

} // namespace rad
