# ZUNTA_Setup.exe: the Win32 entry over the portable setup, with the payload laid in.
if(NOT TARGET zunta_app OR NOT TARGET zunta_uninstall)
  message(STATUS "ZUNTA_Setup.exe is left out: it needs the application and the uninstaller")
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ZUNTA_PAYLOAD_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/payload)
set(zunta_payload_table ${CMAKE_CURRENT_BINARY_DIR}/generated/payload_table.cpp)
set(zunta_payload_files
  ${ZUNTA_PAYLOAD_SOURCE}/zunta.ico
  ${ZUNTA_PAYLOAD_SOURCE}/zk_bridge.ps1
  ${ZUNTA_PAYLOAD_SOURCE}/zk_admin_bridge.ps1)
add_custom_command(
  OUTPUT ${zunta_payload_table}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/embed_payload.py ${zunta_payload_table}
          ${CMAKE_CURRENT_BINARY_DIR}/generated/payload
          ZUNTA.exe=$<TARGET_FILE:zunta_app>
          ZUNTA_Uninstall.exe=$<TARGET_FILE:zunta_uninstall>
          Uninstall_ZUNTA.exe=$<TARGET_FILE:zunta_uninstall>
          zunta.ico=${ZUNTA_PAYLOAD_SOURCE}/zunta.ico
          zk_bridge.ps1=${ZUNTA_PAYLOAD_SOURCE}/zk_bridge.ps1
          zk_admin_bridge.ps1=${ZUNTA_PAYLOAD_SOURCE}/zk_admin_bridge.ps1
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/embed_payload.py zunta_app zunta_uninstall
          ${zunta_payload_files}
  COMMENT "Laying the payload into the setup"
  VERBATIM)

add_executable(zunta_setup WIN32
  main_windows.cpp
  win32_shell_link.cpp
  ${zunta_payload_table})
set_target_properties(zunta_setup PROPERTIES OUTPUT_NAME ZUNTA_Setup)
target_include_directories(zunta_setup PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(zunta_setup PRIVATE zunta_setup_core zunta_win32)
zunta_windows_program(zunta_setup)

# The three programs of the build, side by side. The windows preset points this at dist/ in the
# repository root; other build folders keep their own, so that parallel builds never mix.
set(ZUNTA_DIST_DIR ${CMAKE_BINARY_DIR}/dist CACHE PATH "Folder that receives the built programs")
add_custom_command(TARGET zunta_setup POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZUNTA_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zunta_setup> $<TARGET_FILE:zunta_app>
          $<TARGET_FILE:zunta_uninstall> ${ZUNTA_DIST_DIR}/
  VERBATIM)

# The same setup with its platform calls timed: the setup figures and the Wine check that a
# repair runs the same processes whatever the data root holds.
add_executable(zunta_setup_traced WIN32
  ${PROJECT_SOURCE_DIR}/bench/traced_setup_main.cpp
  win32_shell_link.cpp
  ${zunta_payload_table})
target_include_directories(zunta_setup_traced PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                           ${PROJECT_SOURCE_DIR}/bench)
target_link_libraries(zunta_setup_traced PRIVATE zunta_setup_core zunta_win32)
zunta_windows_program(zunta_setup_traced)
