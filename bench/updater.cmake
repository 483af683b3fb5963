# The update check against hostile feeds: the memory a feed that never ends
# takes, and the dialog with very long notes. The feed server is the tests'.
kv_add_bench(bench_updater SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_updater.cpp LIBS kv_app)
target_include_directories(bench_updater PRIVATE ${PROJECT_SOURCE_DIR}/tests)
