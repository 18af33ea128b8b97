# SQLite from its amalgamation in .deps/sqlite3/, laid there by tools/fetch-sqlite.sh, built the
# same way for the native and the Windows build.
if(TARGET zunta_sqlite)
  return()
endif()

set(ZUNTA_SQLITE_DIR ${PROJECT_SOURCE_DIR}/.deps/sqlite3)
if(NOT EXISTS ${ZUNTA_SQLITE_DIR}/sqlite3.c OR NOT EXISTS ${ZUNTA_SQLITE_DIR}/sqlite3.h)
  message(FATAL_ERROR
    "SQLite's amalgamation is missing from ${ZUNTA_SQLITE_DIR}: run tools/fetch-sqlite.sh first")
endif()

add_library(zunta_sqlite STATIC ${ZUNTA_SQLITE_DIR}/sqlite3.c)
set_target_properties(zunta_sqlite PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
target_include_directories(zunta_sqlite SYSTEM PUBLIC ${ZUNTA_SQLITE_DIR})
target_compile_definitions(zunta_sqlite PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_DEFAULT_FOREIGN_KEYS=1
  SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_OMIT_DEPRECATED
  SQLITE_DQS=0
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_LIKE_DOESNT_MATCH_BLOBS
  SQLITE_USE_URI=0)
# The amalgamation is not ours to clean up: keep its warnings out of the build log.
target_compile_options(zunta_sqlite PRIVATE -w)
if(NOT WIN32)
  find_package(Threads REQUIRED)
  target_link_libraries(zunta_sqlite PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
endif()
