# romput's readers of outside input: the field reader over any file bytes, the link
# and transfer over any bytes arriving on the line (a fake port), and the records
# a board sends back to a read.
add_executable(fuzz_readfield readfield.cpp)
target_link_libraries(fuzz_readfield romput_lib)
target_link_options(fuzz_readfield PRIVATE ${ZQ_FUZZ_FLAGS})

add_executable(fuzz_loaderline loaderline.cpp)
target_link_libraries(fuzz_loaderline romput_lib)
target_link_options(fuzz_loaderline PRIVATE ${ZQ_FUZZ_FLAGS})

add_executable(fuzz_downloadcheck downloadcheck.cpp)
target_link_libraries(fuzz_downloadcheck romput_lib)
target_link_options(fuzz_downloadcheck PRIVATE ${ZQ_FUZZ_FLAGS})

add_executable(fuzz_readback readback.cpp)
target_link_libraries(fuzz_readback romput_lib)
target_link_options(fuzz_readback PRIVATE ${ZQ_FUZZ_FLAGS})
