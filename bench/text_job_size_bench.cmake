# text_job_size_bench installs the printer with xlprint from the build's bin
# folder, writes its PDF with cairo and runs gs (package ghostscript) from PATH.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TEXT_BENCH_CAIRO REQUIRED IMPORTED_TARGET cairo cairo-pdf)
target_compile_definitions(${bench_target} PRIVATE XL_BENCH_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
target_include_directories(${bench_target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform)
target_link_libraries(${bench_target} PRIVATE PkgConfig::TEXT_BENCH_CAIRO xlplatform_host)
add_dependencies(${bench_target} xlprint xlrender)
