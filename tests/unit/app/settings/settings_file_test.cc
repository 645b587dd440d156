/*
 * Checks the functions that read and write single members of a JSON settings file. A test plants a
 * text, calls a function with the file's path and a member name, and compares the returned value
 * or the bytes left behind, so state passes between steps only through the file. Reads give an
 * empty optional when there is no usable value; writes set one member and keep the others, or
 * start a new object when the file cannot be used.
 */
#include "app/settings/settings_file.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/file.h"
#include "support/child_process.h"

namespace fernway::app {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
protected:
    // Makes or truncates the file. The temporary stream closes at the end of the statement, so the
    // next call sees the full text.
    void store(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    std::string stored() { return base::readFile(file.string()).value(); }

    test::TempDir dir;
    fs::path file = dir.path() / "settings.json";
};

TEST_F(SettingsFileTest, SavingKeepsOtherMembersInNameOrderWithTwoSpaces) {
    store(R"({"auto_system_proxy":false})");
    ASSERT_TRUE(writeSettingsFlag(file, "vod_enabled", true).ok());
    // The bytes are compared, so the order by name, the indent and the missing final line break
    // are all part of the check.
    EXPECT_EQ(stored(), "{\n  \"auto_system_proxy\": false,\n  \"vod_enabled\": true\n}");

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Others may read this file, unlike the server list, which is saved with 0600. The mask only
    // removes the file type bits.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST_F(SettingsFileTest, UnknownMembersOfEveryTypeSurviveASave) {
    // 12345678901234567890 is too large for a signed 64-bit integer but fits an unsigned one, and
    // has to come back with every digit.
    store(R"({"zeta": null, "list": [1, "two", {"b": 1, "a": 2}], "nested": {"y": true, "x": "<&>"},
              "number": 12345678901234567890, "fraction": -1.5, "text": "привет", "x_proto_enabled": true})");
    ASSERT_TRUE(writeSettingsFlag(file, "x_proto_enabled", false).ok());
    // Objects are sorted by name at every depth, while the list keeps its order. The characters <,
    // & and > turn into escapes, and the Cyrillic text does not.
    EXPECT_EQ(stored(), R"({
  "fraction": -1.5,
  "list": [
    1,
    "two",
    {
      "a": 2,
      "b": 1
    }
  ],
  "nested": {
    "x": "\u003c\u0026\u003e",
    "y": true
  },
  "number": 12345678901234567890,
  "text": "привет",
  "x_proto_enabled": false,
  "zeta": null
})");
    EXPECT_EQ(readSettingsFlag(file, "x_proto_enabled"), false);
}

// The text "true" and the number 1 are not converted. An empty result stays distinct from a stored
// false, so a caller can tell an unset flag from one switched off.
TEST_F(SettingsFileTest, OnlyBooleanMembersReadAsFlags) {
    store(R"({"vod_enabled": "true", "x_proto_enabled": 1, "auto_system_proxy": true, "other": false})");
    EXPECT_EQ(readSettingsFlag(file, "vod_enabled"), std::nullopt);
    EXPECT_EQ(readSettingsFlag(file, "x_proto_enabled"), std::nullopt);
    EXPECT_EQ(readSettingsFlag(file, "auto_system_proxy"), true);
    EXPECT_EQ(readSettingsFlag(file, "other"), false);
    EXPECT_EQ(readSettingsFlag(file, "missing"), std::nullopt);
    EXPECT_EQ(readSettingsFlag(dir.path() / "absent.json", "vod_enabled"), std::nullopt);
}

TEST_F(SettingsFileTest, OnlyWholeNumbersFromOneTo65535ReadAsPorts) {
    // Values outside the range must not wrap into 16 bits, where 65536 would become 0 and -53
    // would become 65483.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"5353", 5353}, {"1", 1},          {"65535", 65535},           {"0", std::nullopt},
        {"65536", std::nullopt},           {"-53", std::nullopt},      {"53.5", std::nullopt},
        {"\"53\"", std::nullopt},          {"true", std::nullopt},     {"null", std::nullopt},
        {"12345678901234567890", std::nullopt},
    };
    for (const auto& [text, port] : cases) {
        SCOPED_TRACE(text);
        // The text is pasted in without quotes, so each case is a JSON value of its own type; only
        // "53" brings its own quotes.
        store(std::string(R"({"dns_protection_port": )") + text + "}");
        EXPECT_EQ(readSettingsPort(file, "dns_protection_port"), port);
    }
    EXPECT_EQ(readSettingsPort(file, "missing"), std::nullopt);
}

TEST_F(SettingsFileTest, APortIsSavedBesideTheFlags) {
    store(R"({"x_proto_enabled": true})");
    ASSERT_TRUE(writeSettingsPort(file, "dns_protection_port", 5353).ok());
    // The new member takes its place by name ahead of the existing flag instead of being appended.
    EXPECT_EQ(stored(), "{\n  \"dns_protection_port\": 5353,\n  \"x_proto_enabled\": true\n}");
    EXPECT_EQ(readSettingsPort(file, "dns_protection_port"), 5353);
    EXPECT_EQ(readSettingsFlag(file, "x_proto_enabled"), true);
}

// Whatever is in the file, when it is not a usable object the next save starts afresh.
TEST_F(SettingsFileTest, UnusableFileIsReplacedByTheSavedMemberAlone) {
    // One bad value spoils the whole file: the true beside 1e400 is not read either, because the
    // number overflows a double.
    const std::string unusable[] = {
        "{not json", "", "[true]", "null", "\"vod_enabled\"", R"({"vod_enabled": true, "big": 1e400})",
        // Too deep to write back safely.
        R"({"deep": )" + std::string(300, '[') + std::string(300, ']') + "}",
    };
    for (const auto& text : unusable) {
        // Shortened because the nested case is over 600 characters long.
        SCOPED_TRACE(text.substr(0, 20));
        store(text);
        // Has to come before the save, which makes the file usable again.
        EXPECT_EQ(readSettingsFlag(file, "vod_enabled"), std::nullopt);
        ASSERT_TRUE(writeSettingsFlag(file, "vod_enabled", true).ok());
        EXPECT_EQ(stored(), "{\n  \"vod_enabled\": true\n}");
    }
}

TEST_F(SettingsFileTest, MissingFileAndDirectoryAreMade) {
    // Neither "home" nor ".fernway" exists yet, so the save has to create two levels of
    // directories.
    const fs::path nested = dir.path() / "home" / ".fernway" / "settings.json";
    ASSERT_TRUE(writeSettingsFlag(nested, "vod_enabled", false).ok());
    EXPECT_EQ(readSettingsFlag(nested, "vod_enabled"), false);
}

TEST_F(SettingsFileTest, UnwritablePlaceFailsWithTheSaveContext) {
    store("{}");
    const fs::path underFile = file / "settings.json";  // its "directory" is a regular file
    auto saved = writeSettingsFlag(underFile, "vod_enabled", true);
    ASSERT_FALSE(saved.ok());
    // The fixed context comes first and the system's reason follows, so the two are checked
    // separately.
    EXPECT_TRUE(saved.error().text().starts_with("failed to save settings: ")) << saved.error().text();
    EXPECT_NE(saved.error().text().find("Not a directory"), std::string::npos) << saved.error().text();
    EXPECT_EQ(stored(), "{}");
}

}  // namespace
}  // namespace fernway::app
