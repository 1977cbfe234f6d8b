# zqls: the message reader with any bytes, and random edits on the examples.
foreach(target lspreader lspedits)
  add_executable(fuzz_${target} ${target}.cpp)
  target_link_libraries(fuzz_${target} zqls_lib)
  target_compile_definitions(fuzz_${target} PRIVATE ZQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_options(fuzz_${target} PRIVATE ${ZQ_FUZZ_FLAGS})
endforeach()
