kv_add_bench(bench_display
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_display.cpp
  LIBS kv_imaging kv_platform Qt6::Widgets)
