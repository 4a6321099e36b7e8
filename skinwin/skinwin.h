// The skinned-window framework: window objects configured from XML,
// object handles, notifications to the host, resources and the string
// table, styles, fonts, skins and their images, the drop shadow and the
// visual-styles entry points; containers and the child factory, the
// controls (texts, buttons, images, progress bars, real-window hosts,
// lines, check and radio boxes, icons, tab control, rich text, slider and
// link), the dialog view and the dialog template. Built on
// platform/platform.h. Callers include this header only.
#pragma once

#include "platform/platform.h"
#include "skinwin/containers.h"
#include "skinwin/controls.h"
#include "skinwin/dialog.h"
#include "skinwin/fonts.h"
#include "skinwin/gdip.h"
#include "skinwin/handles.h"
#include "skinwin/images.h"
#include "skinwin/notify.h"
#include "skinwin/object.h"
#include "skinwin/resources.h"
#include "skinwin/richtext.h"
#include "skinwin/shadow.h"
#include "skinwin/skins.h"
#include "skinwin/styles.h"
#include "skinwin/tabctrl.h"
#include "skinwin/values.h"
#include "skinwin/view.h"
