# The window face's extras for Brisdal.exe: Dear ImGui with its Win32, Direct3D 11
# and OpenGL 3 back ends (sources from third_party/, unmodified), the Roboto
# faces compiled into the program, and the resources (manifest, version, icon).
# d3d11.dll, d3dcompiler_47.dll, opengl32.dll and dbghelp.dll are loaded at run time.
set(IMGUI_DIR ${CMAKE_SOURCE_DIR}/third_party/imgui)
if(NOT EXISTS ${IMGUI_DIR}/imgui.h)
  message(FATAL_ERROR "Dear ImGui sources missing: run scripts/setup.sh")
endif()
set(BRISDAL_ROBOTO_DIR /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF
    CACHE PATH "Folder with Roboto-Regular.ttf and Roboto-Medium.ttf")

set(IMGUI_SOURCES
  ${IMGUI_DIR}/imgui.cpp ${IMGUI_DIR}/imgui_draw.cpp ${IMGUI_DIR}/imgui_tables.cpp
  ${IMGUI_DIR}/imgui_widgets.cpp
  ${IMGUI_DIR}/backends/imgui_impl_win32.cpp ${IMGUI_DIR}/backends/imgui_impl_dx11.cpp
  ${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
set_source_files_properties(${IMGUI_SOURCES} PROPERTIES COMPILE_OPTIONS "-w")
# Code points beyond U+FFFF (emoji, historic scripts) need 32-bit ImWchar.
add_compile_definitions(IMGUI_DISABLE_OBSOLETE_FUNCTIONS IMGUI_IMPL_WIN32_DISABLE_GAMEPAD IMGUI_USE_WCHAR32)
include_directories(${IMGUI_DIR} ${IMGUI_DIR}/backends)

# Fonts: the two TrueType files go into the read-only data of the program.
enable_language(ASM)
set(BRISDAL_FONTS_ASM ${CMAKE_BINARY_DIR}/gui/fonts.S)
configure_file(${CMAKE_SOURCE_DIR}/src/gui/res/fonts.S.in ${BRISDAL_FONTS_ASM} @ONLY)
set_source_files_properties(${BRISDAL_FONTS_ASM} PROPERTIES
  OBJECT_DEPENDS "${BRISDAL_ROBOTO_DIR}/Roboto-Regular.ttf;${BRISDAL_ROBOTO_DIR}/Roboto-Medium.ttf")

# Icon: drawn here from shapes, at several sizes in one .ico.
set(BRISDAL_ICON ${CMAKE_BINARY_DIR}/gui/brisdal.ico)
add_custom_command(OUTPUT ${BRISDAL_ICON}
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/make_icon.sh ${BRISDAL_ICON}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_icon.sh
  COMMENT "Drawing the program icon")
set(BRISDAL_MANIFEST ${CMAKE_BINARY_DIR}/gui/brisdal.manifest)
configure_file(${CMAKE_SOURCE_DIR}/src/gui/res/brisdal.manifest.in ${BRISDAL_MANIFEST} @ONLY)
set(BRISDAL_RC ${CMAKE_BINARY_DIR}/gui/brisdal.rc)
configure_file(${CMAKE_SOURCE_DIR}/src/gui/res/brisdal.rc.in ${BRISDAL_RC} @ONLY)
set_source_files_properties(${BRISDAL_RC} PROPERTIES OBJECT_DEPENDS "${BRISDAL_ICON};${BRISDAL_MANIFEST}")

# Shader bytecode for machines whose Direct3D compiler cannot compile HLSL.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(BRISDAL_SHADERS_INC ${CMAKE_BINARY_DIR}/gui/shaders.inc)
add_custom_command(OUTPUT ${BRISDAL_SHADERS_INC}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/assemble_shaders.py ${BRISDAL_SHADERS_INC}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/assemble_shaders.py
  COMMENT "Assembling the Direct3D shaders")
include_directories(${CMAKE_BINARY_DIR}/gui)

set(BRISDAL_GUI_EXTRA_SOURCES ${IMGUI_SOURCES} ${BRISDAL_FONTS_ASM} ${BRISDAL_RC} ${BRISDAL_SHADERS_INC})
set(BRISDAL_GUI_LIBS user32 gdi32 dwmapi imm32 shell32 comdlg32 ole32 uuid)
