// Every row of the channel's command table has its handler once the channel
// with its facade and core is built: the table's own names, read back row
// by row, each bound, and the count the interface relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/commands/JSONCommandTable.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/tests/support/AppTestFolders.h"

namespace {

TEST(CommandRowBinding, EveryRowOfTheChannelHasItsHandler) {
    AppTestFolders folders;
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    const JSONCommandTable& table = channel.commandTable();
    ASSERT_EQ(table.rowCount(), 106);
    std::vector<std::string> unbound;
    for (int row = 0; row < table.rowCount(); ++row) {
        const std::string name(table.row(row).name);
        // Each name selects its own row, so no row shadows another.
        EXPECT_EQ(table.find(name), row) << name;
        if (!table.isBound(row)) unbound.push_back(std::to_string(row + 1) + " " + name);
    }
    EXPECT_EQ(unbound, std::vector<std::string>());
}

}  // namespace
