# zqdis: arbitrary images, listings and map files.
add_executable(fuzz_zqdis zqdis.cpp)
target_link_libraries(fuzz_zqdis zqdis_lib)
target_link_options(fuzz_zqdis PRIVATE ${ZQ_FUZZ_FLAGS})
