// The platform's umbrella header: base types, errors, kernel services and GDI structures.
#pragma once

#include "windef.h"
#include "winerror.h"
#include "wingdi.h"
#include "winbase.h"
#include "winnls.h"
#include "winreg.h"
#include "winuser.h"
