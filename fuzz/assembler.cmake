# The assembler: whole runs on arbitrary sources and options, and the table loader.
add_executable(fuzz_assembler assembler.cpp)
target_link_libraries(fuzz_assembler zqtran_lib zq_debugger)
target_compile_definitions(fuzz_assembler PRIVATE ZQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_options(fuzz_assembler PRIVATE ${ZQ_FUZZ_FLAGS})

add_executable(fuzz_mnemonic_tables mnemonic_tables.cpp)
target_link_libraries(fuzz_mnemonic_tables zqtran_lib)
target_link_options(fuzz_mnemonic_tables PRIVATE ${ZQ_FUZZ_FLAGS})
