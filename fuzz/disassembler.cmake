# zqdis: arbitrary images, listings and map files.
add_executable(fuzz_zqdis zqdis.cpp)
target_link_libraries(fuzz_zqdis zqdis_lib)
target_link_options(fuzz_zqdis PRIVATE ${ZQ_FUZZ_FLAGS})

# The round trip: zqdis's source through the assembler gives the same bytes.
add_executable(fuzz_roundtrip roundtrip.cpp)
target_link_libraries(fuzz_roundtrip zqdis_lib zqtran_lib)
target_compile_definitions(fuzz_roundtrip PRIVATE ZQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_options(fuzz_roundtrip PRIVATE ${ZQ_FUZZ_FLAGS})
