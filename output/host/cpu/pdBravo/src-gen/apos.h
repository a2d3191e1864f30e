// The APOS layer: the PD's one road to the operating system.
#pragma once

#include "apos_semaphores.h"
#include "apos_service.h"
#include "apos_threads.h"
#include "apos_time.h"
#include "apos_timers.h"
#include "apos_types.h"
#include "posix_apos_binding.h"
