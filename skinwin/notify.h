// What the framework tells its host: WM_NOTIFY records by code. Every
// record starts with the NMHDR and continues with its fields in the order
// given, as a real structure, so the compiler lays it out for the build's
// pointer size (on 64-bit a pointer field follows a 32-bit field after the
// usual alignment gap). WPARAM always equals idFrom. Texts are narrow,
// zero-terminated and valid only during the send. Part of skinwin/skinwin.h.
#pragma once

#include <windows.h>
#include <commctrl.h>

// The dialog view's control id: framework notifications carry it as idFrom.
constexpr UINT LqViewCtrlId = 1000;

enum : UINT {
  LqNotifyClick = 1,
  LqNotifyRealWndMoved = 2,
  LqNotifyMouseMove = 3,
  LqNotifyMouseLeave = 4,
  LqNotifyTabChanging = 5,
  LqNotifyMouseTrack = 6,
  LqNotifyLButtonDown = 7,
  LqNotifyDblClick = 8,
  LqNotifyRButtonDown = 9,
  LqNotifyTabHover = 10,
  LqNotifySliderChanging = 11,
  LqNotifySliderReleased = 12,
  LqNotifyInvalidate = 1000,
};

// Codes 1 (click) and 8 (double click): the command id (for a rich-text
// link its link id) and the tag name of the object ("" for Enter, Esc and
// closing).
struct LqNmClick {
  NMHDR hdr;
  int cmdId;
  const char* tagName;
};

// Code 2: a hosted real window was moved to rect.
struct LqNmRealWndMoved {
  NMHDR hdr;
  int cmdId;
  RECT rect;
};

// Codes 3 (mouse move), 4 (mouse leave, 0 when no object), 7 (left button
// down) and 9 (right button down).
struct LqNmCommand {
  NMHDR hdr;
  int cmdId;
};

// Codes 5 (tab changing: the receiver sets cancel to refuse the change) and
// 10 (tab hover: indexes -1 for none, cancel always 0).
struct LqNmTab {
  NMHDR hdr;
  int cmdId;
  int newIndex;
  int oldIndex;
  int cancel;
};

// Code 6: mouse tracking of an object whose "notify" bits ask for it.
struct LqNmMouseTrack {
  NMHDR hdr;
  int cmdId;
  const char* className;  // always "wnd"
  int action;             // LqTrackMoved or LqTrackLeft
};
enum : int { LqTrackMoved = 3, LqTrackLeft = 4 };

// Codes 11 (slider changing: the receiver sets cancel to refuse the move)
// and 12 (slider released: both positions are the position, cancel 0).
struct LqNmSlider {
  NMHDR hdr;
  int cmdId;
  int oldPos;
  int newPos;
  int cancel;
};

// Code 1000: an object asks its container window to redraw rect. hwndFrom
// is null and idFrom the object's command id.
struct LqNmInvalidate {
  NMHDR hdr;
  int handle;
  RECT rect;
};
