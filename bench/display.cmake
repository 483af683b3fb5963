find_package(PkgConfig REQUIRED)
pkg_check_modules(KV_BENCH_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
kv_add_bench(bench_display
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_display.cpp
  LIBS kv_device kv_imaging kv_platform Qt6::Widgets PkgConfig::KV_BENCH_TURBOJPEG)
