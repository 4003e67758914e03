# The GDB remote-protocol server over a DebugTarget (the emulator engine's core, or a test's fake).
add_library(morvane_gdbserver STATIC ${CMAKE_CURRENT_LIST_DIR}/gdb_server.cpp ${CMAKE_CURRENT_LIST_DIR}/gdb_connection.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/gdb_commands.cpp)
target_include_directories(morvane_gdbserver PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(morvane_gdbserver PRIVATE ${MORVANE_WARNINGS})
