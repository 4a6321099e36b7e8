// Texts fitted to the room a window has for them, shortened in their
// middle rather than cut at their end: the start of a path says where a
// file lies, its end which file it is. Implemented in strings.cpp.
#pragma once

#include <functional>

#include "platform/strings.h"

namespace platform {

// A path as the program shows it in room pixels, as width() measures a
// text (the scan page's current path, the lists' path cells, the
// quarantine manager's rows): unchanged when it fits; otherwise the file
// part (from the last "\") whole after as much of the start as fits (3
// characters at least) and "......", or, when even that is too wide, the
// first 3 characters, "......" and as much of the file part's end as fits.
CStringW ShortenPathToWidth(const CStringW& path, int room, const std::function<int(const CStringW&)>& width);

// Any text in room pixels: unchanged when it fits, else as many of its
// first and last characters as fit around "......" (half of them each).
CStringW ShortenMiddleToWidth(const CStringW& text, int room, const std::function<int(const CStringW&)>& width);

// A path as lines of at most room pixels (a tooltip's), each broken after a
// "\\", so that no line ends inside a folder's name: as many whole names as
// fit on each line; a single name wider than room has a line of its own.
// Lines are joined by "\r\n"; a path that fits is unchanged.
CStringW WrapPathAtSeparators(const CStringW& path, int room, const std::function<int(const CStringW&)>& width);

// The same for a tooltip of that widest line (TTM_SETMAXTIPWIDTH), in its
// font, a little narrower, so that its own wrap never breaks a line.
CStringW WrapPathForTip(HWND tip, const CStringW& path, int maxTipWidth);

}  // namespace platform
