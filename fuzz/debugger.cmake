# The debugger: line tables as zqtran --debug writes them, and anything else.
add_executable(fuzz_linetable linetable.cpp)
target_link_libraries(fuzz_linetable zq_debugger)
target_link_options(fuzz_linetable PRIVATE ${ZQ_FUZZ_FLAGS})
