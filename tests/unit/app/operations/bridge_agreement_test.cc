// The page reaches App only through its typed bridge module (frontend/src/bridge/app.ts), which
// tsc checks against a table of App's operations with the kind of every argument and answer. This
// test renders that table from App::OperationTable() and fails while the committed one differs,
// so a changed signature in C++ breaks the page's build instead of a user's click.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"

namespace fernway::app {
namespace {

const char* const kGeneratedModule = FERNWAY_SOURCE_DIR "/frontend/src/bridge/operations.generated.ts";
// Set, the test writes the module instead of comparing (the bridge_operations build target).
const char* const kUpdateVariable = "FERNWAY_UPDATE_BRIDGE_OPERATIONS";

const char* const kModuleHeader =
    "// Every operation of the application with the kinds of its arguments and of its answer, written\n"
    "// from App::OperationTable() by app_operations_test; do not edit. Regenerate with\n"
    "// `cmake --build <build dir> --target bridge_operations`.\n";

std::string argumentText(ArgumentKind kind) {
    const std::string name(kindName(kind.value));
    return kind.optional ? "optional<" + name + ">" : name;
}

// Sorted by name, so that moving a row in the C++ table changes nothing here.
std::string bridgeOperationsModule(std::vector<OperationInfo> table) {
    std::ranges::sort(table, {}, &OperationInfo::name);
    std::ostringstream out;
    out << kModuleHeader << "export const OPERATIONS = {\n";
    for (const auto& op : table) {
        out << "  " << op.name << ": { args: [";
        for (std::size_t i = 0; i < op.arguments.size(); ++i)
            out << (i == 0 ? "" : ", ") << "'" << argumentText(op.arguments[i]) << "'";
        out << "], result: '" << kindName(op.result) << "' },\n";
    }
    out << "} as const;\n";
    return out.str();
}

TEST(BridgeOperations, RendersEachOperationWithItsKindsInNameOrder) {
    const std::vector<OperationInfo> table = {
        {"Stop", {}, ResultKind::None},
        {"Fetch",
         {{ValueKind::String}, {ValueKind::String, true}, {ValueKind::Duration}, {ValueKind::Object}},
         ResultKind::Json},
        {"Count", {{ValueKind::Boolean}, {ValueKind::Integer}, {ValueKind::Json, true}}, ResultKind::Integer},
    };
    EXPECT_EQ(bridgeOperationsModule(table),
              std::string(kModuleHeader) +
                  "export const OPERATIONS = {\n"
                  "  Count: { args: ['boolean', 'integer', 'optional<json>'], result: 'integer' },\n"
                  "  Fetch: { args: ['string', 'optional<string>', 'duration', 'object'], result: 'json' },\n"
                  "  Stop: { args: [], result: 'none' },\n"
                  "} as const;\n");
}

TEST(BridgeOperations, AppStatesTheKindsItsSignaturesTake) {
    struct Case {
        const char* name;
        std::vector<ArgumentKind> arguments;
        ResultKind result;
    };
    const Case cases[] = {
        {"Connect", {{ValueKind::Object}}, ResultKind::None},
        {"UpdateStats", {{ValueKind::Integer}, {ValueKind::Integer}, {ValueKind::Duration}}, ResultKind::None},
        {"AuthenticatedRequest",
         {{ValueKind::String}, {ValueKind::String}, {ValueKind::String, true}},
         ResultKind::Json},
        {"ClientLogin",
         {{ValueKind::String}, {ValueKind::String}, {ValueKind::String}, {ValueKind::Json}},
         ResultKind::Json},
        {"GetSystemProxyStatus", {}, ResultKind::Boolean},
        {"GetVersion", {}, ResultKind::String},
        {"GetBypassList", {}, ResultKind::Json},
    };
    const auto table = App::OperationTable();
    for (const auto& c : cases) {
        const auto found = std::ranges::find(table, std::string(c.name), &OperationInfo::name);
        ASSERT_NE(found, table.end()) << c.name;
        EXPECT_EQ(found->arguments, c.arguments) << c.name;
        EXPECT_EQ(found->result, c.result) << c.name;
    }
}

TEST(BridgeOperations, TheCommittedModuleIsAppsTable) {
    const auto fresh = bridgeOperationsModule(App::OperationTable());
    if (std::getenv(kUpdateVariable) != nullptr) {
        std::ofstream out(kGeneratedModule, std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(out << fresh) << "cannot write " << kGeneratedModule;
        GTEST_SKIP() << "wrote " << kGeneratedModule;
    }
    std::ifstream file(kGeneratedModule, std::ios::binary);
    ASSERT_TRUE(file) << "cannot read " << kGeneratedModule;
    std::stringstream committed;
    committed << file.rdbuf();
    EXPECT_EQ(committed.str(), fresh) << kGeneratedModule << " is not App's operation table any more; regenerate it "
                                      << "with `cmake --build <build dir> --target bridge_operations`";
}

}  // namespace
}  // namespace fernway::app
