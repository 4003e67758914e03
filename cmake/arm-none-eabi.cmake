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
# Link-time optimisation: the modules stay separate units, the optimiser sees across them (the
# interrupt paths reach into the HAL, the commutation and the ramp without calls).
set(CMAKE_C_FLAGS_INIT "${MORVANE_CPU_FLAGS} -ffunction-sections -fdata-sections -flto")
set(CMAKE_CXX_FLAGS_INIT "${MORVANE_CPU_FLAGS} -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit -flto")
set(CMAKE_ASM_FLAGS_INIT "${MORVANE_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${MORVANE_CPU_FLAGS} -nostartfiles -Wl,--gc-sections --specs=nano.specs --specs=nosys.specs -flto -flto-partition=one")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
