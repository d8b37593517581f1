# device_vector_bench installs the renderer of this build with the shipped
# model description and prints through the application side.
target_compile_definitions(${bench_target} PRIVATE XL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_include_directories(${bench_target} PRIVATE ${CMAKE_SOURCE_DIR}/platform)
add_dependencies(${bench_target} xlrender)
