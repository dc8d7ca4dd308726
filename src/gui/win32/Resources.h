// Resource ids the Win32 backend loads from the program that links it: its
// windows take their icon from IDI_APP_ICON (the stub's Stub.rc provides it).
#pragma once

#define IDI_APP_ICON 1
