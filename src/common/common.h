// The engine core's public face: everything other subsystems may call.
#pragma once

#include "vt_types.h"
#include "com_print.h"
#include "com_string.h"
#include "com_info.h"
#include "com_math.h"
#include "com_script.h"
#include "com_zone.h"
#include "com_cvar.h"
#include "com_cmd.h"
#include "com_wildcard.h"
#include "com_events.h"
#include "com_main.h"
#include "com_cpu.h"
#include "com_hooks.h"
