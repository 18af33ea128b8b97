# Portable uninstaller logic (library zunta_uninstall_core), unit-tested natively. Included by
# zuntauninstall/CMakeLists.txt and by the unit tests, whichever comes first.
include_guard(GLOBAL)
add_library(zunta_uninstall_core STATIC ${CMAKE_CURRENT_LIST_DIR}/uninstall_sequence.cpp)
target_include_directories(zunta_uninstall_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zunta_uninstall_core PUBLIC zunta_common)
