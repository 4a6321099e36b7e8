// GoogleTest in Winelib code: gtest must not see _WIN32, or it takes itself
// for an MSVC build.
#pragma once

#pragma push_macro("_WIN32")
#pragma push_macro("WIN32")
#undef _WIN32
#undef WIN32
#include <gtest/gtest.h>
#pragma pop_macro("WIN32")
#pragma pop_macro("_WIN32")
