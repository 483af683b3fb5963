kv_add_bench(bench_bridge
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_bridge.cpp
  LIBS kv_device kv_platform Cr_Core Qt6::Gui)
