# Settings benchmark: a setting write's cost on the writing thread, with an
# empty and with a large store.
kv_add_bench(bench_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_settings.cpp LIBS kv_camera)
