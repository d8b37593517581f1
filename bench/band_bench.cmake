# band_bench installs the printer from the shipped model description.
target_compile_definitions(${bench_target} PRIVATE XL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_include_directories(${bench_target} PRIVATE ${CMAKE_SOURCE_DIR}/platform)
