# The two S-record readers that turn a file into a boot image: srecpack's and
# the assembler's boot file builder. Their sources are compiled in here so that
# libFuzzer sees their coverage.
add_executable(fuzz_srecpack
  ${PROJECT_SOURCE_DIR}/converter/srecpack_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/converter/srecpack.cpp
)
target_include_directories(fuzz_srecpack PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_srecpack zq_common)
target_link_options(fuzz_srecpack PRIVATE ${ZQ_FUZZ_FLAGS})

add_executable(fuzz_bootfile
  ${PROJECT_SOURCE_DIR}/assembler/boot_file_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/assembler/boot_file.cpp
)
target_include_directories(fuzz_bootfile PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_bootfile zq_common)
target_link_options(fuzz_bootfile PRIVATE ${ZQ_FUZZ_FLAGS})
