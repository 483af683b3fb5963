# Capture benchmarks: on the real clock a busy camera, a bulb step and the
# drift of a long focus bracket; in virtual time whole brackets at every
# shutter speed (plain executable; see its header).
kv_add_bench(bench_capture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_capture.cpp
  LIBS kv_camera kv_device kv_platform Cr_Core Qt6::Gui)
