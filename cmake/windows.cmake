# Brisdal.exe: GUI subsystem, Unicode entry (wWinMain), statically linked.
set(BRISDAL_WIN_LINK -static -static-libgcc -static-libstdc++ -municode)

file(GLOB APP_WIN_SOURCES CONFIGURE_DEPENDS src/app/*_windows.cpp src/app/*_portable.cpp)
file(GLOB GUI_SOURCES CONFIGURE_DEPENDS src/gui/*.cpp src/toolkit/*.cpp)
list(FILTER GUI_SOURCES EXCLUDE REGEX "_portable\\.cpp$")  # already in brisdal_core
if(EXISTS ${CMAKE_SOURCE_DIR}/cmake/gui.cmake)
  include(${CMAKE_SOURCE_DIR}/cmake/gui.cmake)
endif()
add_executable(Brisdal WIN32 ${APP_WIN_SOURCES} ${GUI_SOURCES} ${BRISDAL_GUI_EXTRA_SOURCES})
target_link_libraries(Brisdal PRIVATE brisdal_core ${BRISDAL_GUI_LIBS})
target_link_options(Brisdal PRIVATE ${BRISDAL_WIN_LINK} -mwindows)
set_target_properties(Brisdal PROPERTIES OUTPUT_NAME Brisdal)
include(${CMAKE_SOURCE_DIR}/cmake/release.cmake)
