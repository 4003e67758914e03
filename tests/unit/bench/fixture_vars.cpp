#include "fixture_vars.h"

volatile FX_Params fxGui = {FX_DIR_REVERSE, 2, 40, FX_VREF_1P4V, 30, -5};
FX_Faults fxFault;
FX_Readings fxReading = {12.5f, -1.25f};
_iq20 fxCurrent = -(3 << 20);
uint32_t fxSpeed = 1234;
FX_SIGNED fxSigned = FX_SIGNED_LOW;
FX_Nested fxNested;
uint16_t fxArray[4];

namespace fx_private {
// Namespaced variables are not host symbols and must not appear in the table.
uint32_t hidden = 7;
} // namespace fx_private

uint32_t* fx_use_hidden() { return &fx_private::hidden; }
