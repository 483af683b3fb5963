kv_add_bench(bench_library SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_library.cpp LIBS kv_library)
