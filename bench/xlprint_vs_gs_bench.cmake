# xlprint_vs_gs_bench runs xlprint and mkexamples from the build's bin folder
# and gs (package ghostscript) from PATH.
target_compile_definitions(${bench_target} PRIVATE XL_BENCH_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(${bench_target} xlprint mkexamples)
