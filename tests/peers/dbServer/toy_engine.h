// A test-only engine: an iTable of the seed's rows held in memory, answering the handful of
// statements the engine suite sends.  It shows what a further engine needs: its own files
// and one registry entry.
#pragma once

#include "engine_registry.h"

namespace dbserver_test {

//! \brief The registry entry of the toy engine ("--engine toy", "--toy-rows N").
dbserver::EngineKind toy_engine();

}  // namespace dbserver_test
