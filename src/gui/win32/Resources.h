// Resource ids of the Windows stub, shared by Stub.rc and the backend.
#pragma once

#define IDI_APP_ICON 1
