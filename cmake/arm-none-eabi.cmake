# Cross build for the MSPM0G3507 (Arm Cortex-M0+) with the distribution's arm-none-eabi GCC.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy)
set(CMAKE_SIZE arm-none-eabi-size)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(MORVANE_CPU_FLAGS "-mcpu=cortex-m0plus -mthumb -mfloat-abi=soft")
# Only the CPU seeds the cached flags (the compiler checks need it). The image's own options
# are set on its target, so a build directory configured before they changed still gets them.
set(CMAKE_C_FLAGS_INIT "${MORVANE_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${MORVANE_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${MORVANE_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${MORVANE_CPU_FLAGS}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
