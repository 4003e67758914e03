# morvane_add_host_firmware(<name> SOURCES <files...> [INCLUDES <dirs...>])
# Builds firmware (or a test's firmware-like program) for the host as a shared object that the
# native engine loads, boots and reboots: the platform layer is compiled in, register accesses
# go to the engine's bus hooks, and every basic block charges the engine an instruction-time
# estimate (see sim/native/README in docs/architecture.md).
function(morvane_add_host_firmware name)
  cmake_parse_arguments(FW "" "" "SOURCES;INCLUDES" ${ARGN})
  add_library(${name} SHARED ${FW_SOURCES} ${MORVANE_PLATFORM_SOURCES})
  target_include_directories(${name} PUBLIC ${FW_INCLUDES} ${PROJECT_SOURCE_DIR}/platform)
  target_compile_options(${name} PRIVATE ${MORVANE_WARNINGS} -fsanitize-coverage=trace-pc)
  # Relocation-read-only pages would stop the engine from restoring the image's data at boot.
  target_link_options(${name} PRIVATE -Wl,-z,norelro)
endfunction()
