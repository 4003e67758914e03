// A small firmware-like object for the symbol reader's tests: the shapes the host-visible
// variables have (volatile blocks, one-byte enums, typedef'd fixed point, bools, floats).
#pragma once

#include <cstdint>

typedef int32_t _iq20;

typedef enum : uint8_t { FX_DIR_FORWARD = 0, FX_DIR_REVERSE = 1 } FX_DIR;
typedef enum : uint8_t { FX_VREF_2P5V = 0, FX_VREF_1P4V = 128 } FX_VREF;
enum FX_SIGNED : int16_t { FX_SIGNED_LOW = -3, FX_SIGNED_HIGH = 7 };

typedef struct _fxParams_ {
    volatile FX_DIR motorDirection;
    volatile uint8_t gain;
    volatile uint16_t pulseWidth;
    volatile FX_VREF vref;
    volatile uint32_t limit;
    volatile int16_t offset;
} FX_Params;

typedef struct _fxFaults_ {
    volatile bool Reset;
    volatile bool overCurrent;
} FX_Faults;

typedef struct {
    float busVoltage;
    float busCurrent;
} FX_Readings;

struct FX_Nested {
    uint8_t pad;
    FX_Params inner;
};

extern volatile FX_Params fxGui;
extern FX_Faults fxFault;
extern FX_Readings fxReading;
extern _iq20 fxCurrent;
extern uint32_t fxSpeed;
extern FX_SIGNED fxSigned;
extern FX_Nested fxNested;
extern uint16_t fxArray[4];
