// Finding files beside the program: the program's own file name and its
// folder.
#pragma once

#include <windows.h>

#include "platform/platform.h"

// The full file name of a module (null: the program); empty when the call
// fails. Room for 260 units, as every path of the program's own folder.
platform::CStringW GetModuleFilePath(HMODULE module);
// The path up to and including its last '\'; without one, up to and
// including its last '/'; empty when it has neither.
platform::CStringW GetFolderOfPath(const WCHAR* path);
// The module's folder with its trailing separator.
platform::CStringW GetModuleFolder(HMODULE module);
