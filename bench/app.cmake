# Window benchmarks: start-up against a minimal Qt Widgets program, the
# main thread's stalls during live view with a focus bracket, resident
# memory over a long live view, and the choice of a long program in the
# program editor.
#
# The two launched programs are plain executables (no benchmark library) so
# that both load only what they need.
add_executable(bench_app_minimal ${CMAKE_CURRENT_LIST_DIR}/bench_app_minimal.cpp)
target_link_libraries(bench_app_minimal PRIVATE Qt6::Widgets)
add_executable(bench_app_launch ${CMAKE_CURRENT_LIST_DIR}/bench_app_launch.cpp)
target_link_libraries(bench_app_launch PRIVATE kv_app)

kv_add_bench(bench_app_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_app_startup.cpp
             LIBS Qt6::Widgets kv_platform)
target_compile_definitions(bench_app_startup PRIVATE KV_APP_ID="${KV_APP_ID}")
add_dependencies(bench_app_startup bench_app_minimal bench_app_launch)

add_library(kv_bench_app_session STATIC ${CMAKE_CURRENT_LIST_DIR}/bench_app_session.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/bench_app_session.h)
target_link_libraries(kv_bench_app_session PUBLIC kv_app Qt6::Test benchmark::benchmark)
kv_add_bench(bench_app_stall SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_app_stall.cpp
             LIBS kv_bench_app_session)
kv_add_bench(bench_app_memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_app_memory.cpp
             LIBS kv_bench_app_session)
kv_add_bench(bench_app_program SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_app_program.cpp
             LIBS kv_bench_app_session)
# The stall sampler names the frames of the executable's own functions.
target_link_options(bench_app_stall PRIVATE -rdynamic)
