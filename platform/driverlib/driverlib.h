// The driver-library layer in one include: every DL_* operation the firmware and its
// configuration call, written on the register blocks of device/mspm0g3507.h.
#pragma once

#include "device/mspm0g3507.h"
#include "driverlib/dl_adc12.h"
#include "driverlib/dl_common.h"
#include "driverlib/dl_gpio.h"
#include "driverlib/dl_mathacl.h"
#include "driverlib/dl_spi.h"
#include "driverlib/dl_sysctl.h"
#include "driverlib/dl_timer.h"
#include "driverlib/dl_vref.h"
#include "iqmath/iqmath.h"
