// The Win32 template layer of the window framework and the program: wide
// and narrow strings, geometry and GDI handle wrappers, window classes and
// implementations with message maps, notification reflection, and a
// critical section, file handles and SHA-256. Callers include this header
// only.
#pragma once

#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/strings.h"
#include "platform/sync.h"
#include "platform/window.h"
