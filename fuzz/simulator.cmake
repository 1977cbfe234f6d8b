# zqsim: arbitrary boot images (and line input) on the simulated chip.
add_executable(fuzz_zqsim zqsim.cpp)
target_link_libraries(fuzz_zqsim zqsim_lib)
target_link_options(fuzz_zqsim PRIVATE ${ZQ_FUZZ_FLAGS})
