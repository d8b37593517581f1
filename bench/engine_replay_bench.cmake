# The engine's internals and the test driver it plays pages to.
target_link_libraries(${bench_target} PRIVATE xlplatform_host)
add_dependencies(${bench_target} xltestdrv)
