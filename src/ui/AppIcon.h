// The program's own 32x32 icon.
#pragma once

#include "gui/Gui.h"

gui::Icon AppIcon();
