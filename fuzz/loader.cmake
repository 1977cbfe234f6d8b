# romput's readers of outside input: the field reader over any file bytes, and
# the link and transfer over any bytes arriving on the line (a fake port).
# The loader's sources are compiled in here so that libFuzzer sees their coverage.
set(ZQ_LOADER_FUZZ_SOURCES
  ${PROJECT_SOURCE_DIR}/loader/clock.cpp
  ${PROJECT_SOURCE_DIR}/loader/screen.cpp
  ${PROJECT_SOURCE_DIR}/loader/serial_port.cpp
  ${PROJECT_SOURCE_DIR}/loader/transfer.cpp
)

add_executable(fuzz_readfield ${PROJECT_SOURCE_DIR}/loader/readfield_fuzz.cpp ${ZQ_LOADER_FUZZ_SOURCES})
target_include_directories(fuzz_readfield PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_readfield zq_common)
target_link_options(fuzz_readfield PRIVATE ${ZQ_FUZZ_FLAGS})

add_executable(fuzz_loaderline ${PROJECT_SOURCE_DIR}/loader/loaderline_fuzz.cpp ${ZQ_LOADER_FUZZ_SOURCES})
target_include_directories(fuzz_loaderline PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_loaderline zq_common)
target_link_options(fuzz_loaderline PRIVATE ${ZQ_FUZZ_FLAGS})
