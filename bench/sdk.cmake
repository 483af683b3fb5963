kv_add_bench(bench_sdk_frame SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_sdk_frame.cpp LIBS Cr_Core)
