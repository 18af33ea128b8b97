# zlib for the setup's compressed payload: Debian's zlib1g-dev natively, libz-mingw-w64-dev in
# the Windows build, linked statically there so that the setup needs no zlib1.dll beside it.
if(TARGET ZLIB::ZLIB)
  return()
endif()
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
