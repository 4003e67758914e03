// Host build only: main.cpp's main becomes morvane_main, which the native engine finds by its
// plain name. Declaring it first with C linkage keeps the definition unmangled.
#pragma once
extern "C" int morvane_main(void);
