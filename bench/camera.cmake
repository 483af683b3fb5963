# Camera model benchmarks: connect cycles of the model on the real clock
# (threads, resident memory and live-view fetches of the last connection
# against the first).
kv_add_bench(bench_camera_cycles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_camera_cycles.cpp
  LIBS kv_camera kv_device kv_platform Cr_Core Qt6::Core)
