// The engine, compiled from its own source with the build's settings (and
// the one fix of cmake/Engine.cmake: stdsoap2.cpp is found in the fixed
// copy's folder first), and the engine's view of its context, taken in the
// same compilation so that the entries can compare it with theirs.
#include "stdsoap2.cpp"

#include "engine/engine_view.h"

EngineView EngineOwnView() { return LocalEngineView(); }
