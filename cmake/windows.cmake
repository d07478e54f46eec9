# Brisdal.exe: GUI subsystem, Unicode entry (wWinMain), statically linked.
set(BRISDAL_WIN_LINK -static -static-libgcc -static-libstdc++ -municode)

set(APP_WIN_SOURCES src/app/main_windows.cpp src/platform/console_windows.cpp)
# The window and its toolkit on Win32, Direct3D 11 and OpenGL, with the frame
# layout, which needs Dear ImGui.
set(GUI_SOURCES
  src/gui/drop_windows.cpp src/gui/gui_windows.cpp src/gui/layout.cpp src/gui/panic_windows.cpp
  src/gui/pickers_windows.cpp src/gui/shell_windows.cpp
  src/toolkit/backends_windows.cpp src/toolkit/d3d11_windows.cpp src/toolkit/gl_windows.cpp
  src/toolkit/fonts_windows.cpp src/toolkit/window_windows.cpp)
include(${CMAKE_SOURCE_DIR}/cmake/gui.cmake)
add_executable(Brisdal WIN32 ${APP_WIN_SOURCES} ${GUI_SOURCES} ${BRISDAL_GUI_EXTRA_SOURCES})
target_link_libraries(Brisdal PRIVATE brisdal_cli brisdal_window_logic ${BRISDAL_GUI_LIBS})
target_link_options(Brisdal PRIVATE ${BRISDAL_WIN_LINK} -mwindows)
set_target_properties(Brisdal PROPERTIES OUTPUT_NAME Brisdal)
include(${CMAKE_SOURCE_DIR}/cmake/release.cmake)
