# The debugger: line tables as zqtran --debug writes them, and anything else.
add_executable(fuzz_linetable linetable.cpp)
target_link_libraries(fuzz_linetable zq_debugger)
target_link_options(fuzz_linetable PRIVATE ${ZQ_FUZZ_FLAGS})
# The debug adapter's message reader (framing and JSON) on arbitrary bytes.
add_executable(fuzz_dap dap.cpp)
target_link_libraries(fuzz_dap zq_dap)
target_include_directories(fuzz_dap PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(fuzz_dap PRIVATE ${ZQ_FUZZ_FLAGS})
