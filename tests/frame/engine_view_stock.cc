// Compiled without the build's hash-table sizes (tests/CMakeLists.txt drops
// them), as a file that missed the engine's settings would be.
#include "engine/engine_view.h"

EngineView StockHashTablesView() { return LocalEngineView(); }
