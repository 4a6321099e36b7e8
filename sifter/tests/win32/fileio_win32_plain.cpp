// The file layer's Windows code as Windows builds it: Winelib defines
// __WINE__, which selects Wine's own branches in the DLL; without it the
// handle-based code of Windows itself is built, here for handles_test.cpp.
// (Wine's headers do not depend on __WINE__.)
#undef __WINE__
#include "common/fileio_win32.cpp"
