// Entry points of the configuration test's firmware object.
#include "startup/safe_state.h"
#include "syscfg/board_config.h"

extern "C" void morvane_probe_safe_state() { morvane_bridge_safe_state(); }

// The engine boots an entry; this one only idles, so that the test decides what runs.
extern "C" int morvane_probe_idle()
{
    for (;;) {
        DL_Common_delayCycles(800);
    }
}
