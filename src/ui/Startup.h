// Program start-up: the application title, the two windows, the event loop.
#pragma once

#include "gui/Gui.h"
#include "ui/MainUnit.h"

// Runs the program on app until its event loop ends; returns the exit code.
int RunSelfBuild(gui::Application& app, const StartupInfo& startup);
