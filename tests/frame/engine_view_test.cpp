// The engine and every file that includes stdsoap2.h must lay the context
// out alike; a file compiled with the engine's stock hash tables does not,
// and the comparison the entries make catches it.
#include <gtest/gtest.h>

#include "engine/engine_view.h"

EngineView StockHashTablesView();  // engine_view_stock.cc

namespace {

TEST(EngineView, TestsSeeTheEnginesContext) {
    EXPECT_TRUE(SameEngineView(EngineOwnView(), LocalEngineView()));
}

TEST(EngineView, AFileWithOtherSettingsIsCaught) {
    EngineView stock = StockHashTablesView();
    EXPECT_GT(stock.context_size, EngineOwnView().context_size);
    EXPECT_FALSE(SameEngineView(EngineOwnView(), stock));
}

}  // namespace
