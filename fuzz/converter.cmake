# The two S-record readers that turn a file into a boot image: srecpack's and
# the assembler's boot file builder.
add_executable(fuzz_srecpack srecpack.cpp)
target_link_libraries(fuzz_srecpack srecpack_lib)
target_link_options(fuzz_srecpack PRIVATE ${ZQ_FUZZ_FLAGS})

add_executable(fuzz_bootfile bootfile.cpp)
target_link_libraries(fuzz_bootfile zqtran_boot)
target_link_options(fuzz_bootfile PRIVATE ${ZQ_FUZZ_FLAGS})
