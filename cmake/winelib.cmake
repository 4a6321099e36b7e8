# Toolchain for the Windows side, built with Wine's Winelib compilers.
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/winelib.cmake ...
set(CMAKE_C_COMPILER /usr/lib/wine/winegcc)
set(CMAKE_CXX_COMPILER /usr/lib/wine/wineg++)
set(QUILLON_WINELIB ON CACHE BOOL "" FORCE)
set(WINE_TOOLS_DIR /usr/lib/wine)
# Winelib programs are shared objects too.
set(CMAKE_C_FLAGS_INIT "-fPIC")
set(CMAKE_CXX_FLAGS_INIT "-fPIC")
