# morvane_add_host_firmware(<name> SOURCES <files...> [INCLUDES <dirs...>] [NO_PLATFORM])
# Builds firmware (or a test's firmware-like program) for the host as a shared object that the
# native engine (sim/native) loads, boots and reboots: the platform layer is compiled in
# (unless NO_PLATFORM), register accesses go to the engine's bus hooks, and every basic block
# calls the engine's block hook, which charges an instruction-time estimate so that code that
# never touches a register still costs simulated time.
function(morvane_add_host_firmware name)
  cmake_parse_arguments(FW "NO_PLATFORM" "" "SOURCES;INCLUDES" ${ARGN})
  set(platform_sources ${MORVANE_PLATFORM_SOURCES})
  if(FW_NO_PLATFORM)
    set(platform_sources)
  endif()
  # block_hook.cpp: the basic-block hook, local to the object (a direct call per block).
  add_library(${name} SHARED ${FW_SOURCES} ${platform_sources} ${PROJECT_SOURCE_DIR}/sim/native/block_hook.cpp)
  target_include_directories(${name} PUBLIC ${FW_INCLUDES} ${PROJECT_SOURCE_DIR}/platform)
  # Always optimised: the basic-block charge makes simulated time depend on the code the
  # compiler emits, so every build type must run the firmware with the same timing.
  # -fno-plt calls the hooks through the GOT directly: one jump less per hook, same blocks.
  target_compile_options(${name} PRIVATE ${MORVANE_WARNINGS} -O2 -fno-plt -fsanitize-coverage=trace-pc)
  # The hooks (bus, busy wait, PRIMASK, basic block) live in the engine's hook library.
  target_link_libraries(${name} PRIVATE morvane_native_hooks)
  # Relocation-read-only pages would stop the engine from restoring the image's data at boot;
  # -Bsymbolic keeps the firmware's references on its own definitions even where a name also
  # exists in the C library or the program.
  target_link_options(${name} PRIVATE -Wl,-z,norelro -Wl,-Bsymbolic)
  # Never link-time optimised: the coverage pass would then run after inlining across files and
  # place the basic-block hooks differently.
  set_target_properties(${name} PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
endfunction()
