# Scans after lost connections on the real clock (resident memory, SDK
# device handles and device objects after the last scan against the first).
kv_add_bench(bench_scans
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_scans.cpp
  LIBS kv_device kv_platform Cr_Core Qt6::Core)
