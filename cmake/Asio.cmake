# Standalone Asio (Debian's header-only libasio-dev) on one INTERFACE target,
# qv_asio: the load-balancing agent's loop and qvalb-client link it. Asio
# chooses its handler allocator by whether a standard header came before its
# own in a source file; one fixed choice for every file keeps allocation and
# release of the same memory matched.
find_package(Threads REQUIRED)
add_library(qv_asio INTERFACE)
target_compile_definitions(qv_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(qv_asio INTERFACE Threads::Threads)
if(WIN32)
  # Debian's Asio is in /usr/include, outside the cross compiler's sysroot:
  # a folder holding only Asio is added, so nothing else of the build machine is seen.
  set(QV_ASIO_DIR ${CMAKE_BINARY_DIR}/asio-include)
  file(MAKE_DIRECTORY ${QV_ASIO_DIR})
  file(CREATE_LINK /usr/include/asio ${QV_ASIO_DIR}/asio SYMBOLIC)
  file(CREATE_LINK /usr/include/asio.hpp ${QV_ASIO_DIR}/asio.hpp SYMBOLIC)
  target_include_directories(qv_asio SYSTEM INTERFACE ${QV_ASIO_DIR})
  target_link_libraries(qv_asio INTERFACE ws2_32 mswsock)
endif()
