// Kernel services of the platform: errors, handles, files, memory, synchronisation,
// environment, time, private-profile files, modules and processes.
#pragma once

#include "windef.h"
#include "winerror.h"
#include "errhandlingapi.h"
#include "handleapi.h"
#include "fileapi.h"
#include "memoryapi.h"
#include "heapapi.h"
#include "synchapi.h"
#include "processenv.h"
#include "sysinfoapi.h"
#include "timezoneapi.h"
#include "stringapiset.h"
#include "privateprofile.h"
#include "libloaderapi.h"
#include "processthreadsapi.h"
