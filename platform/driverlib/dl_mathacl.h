// Math accelerator: only its power. The fixed-point operations compute in software with the
// same results (iqmath/iqmath.h), but keep the accelerator powered as the firmware expects.
#pragma once

#include "device/mspm0g3507.h"
#include "driverlib/dl_common.h"

inline void DL_MathACL_reset(MATHACL_Regs* mathacl) { morvane_dl::reset(mathacl); }
inline void DL_MathACL_enablePower(MATHACL_Regs* mathacl) { morvane_dl::enablePower(mathacl); }
inline void DL_MathACL_disablePower(MATHACL_Regs* mathacl) { morvane_dl::disablePower(mathacl); }
inline bool DL_MathACL_isPowerEnabled(MATHACL_Regs* mathacl) { return morvane_dl::isPowerEnabled(mathacl); }
