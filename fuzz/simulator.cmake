# zqsim: arbitrary boot images (and line input) and applications on the
# simulated chip; pins files and input files of their own; SPI device values
# and scripts; monitor commands against arbitrary code; S-record files as
# memory images.
foreach(target zqsim pins input spidevices monitor srecimage)
  add_executable(fuzz_${target} ${target}.cpp)
  target_link_libraries(fuzz_${target} zqsim_lib)
  target_include_directories(fuzz_${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(fuzz_${target} PRIVATE ${ZQ_FUZZ_FLAGS})
endforeach()
