# gdi_page_bench draws through the application side onto the engine tests' driver.
target_include_directories(${bench_target} PRIVATE ${CMAKE_SOURCE_DIR}/platform)
add_dependencies(${bench_target} xltestdrv)
