// The settings file: the first run makes a demo account and says how to sign in with it,
// registrations are written back, and stored password hashes are checked strictly.
#include <sys/stat.h>

#include <thread>

#include "base/file.h"
#include "integration/backend/backend_process.h"
#include "integration/backend/text_shape.h"

namespace fernway::backend::test {
namespace {

// Runs the back end with `args` to its end (bounded) and returns what it printed.
std::string runToEnd(const std::vector<std::string>& args, const std::filesystem::path& log) {
    std::vector<std::string> argv{FERNWAY_BACKEND};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = fernway::test::ChildProcess::start(argv, log);
    EXPECT_TRUE(child.ok());
    // EXPECT only records the failure, and ASSERT cannot be used in a function that returns a
    // value, so this return keeps a child that did not start from being dereferenced.
    if (!child) return {};
    // At most 300 waits of 100 ms, about 30 seconds; the loop ends early once the child exits.
    for (int i = 0; i < 300 && child->running(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(child->running());
    EXPECT_EQ(child->exitCode(), 0) << child->output();
    return child->output();
}

unsigned mode(const std::filesystem::path& file) {
    // Zeroed first, so a failed `stat` yields mode 0 as well as a recorded failure.
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    // Keeps the permission bits and drops the file type: 0100600 for a regular file becomes 0600.
    return info.st_mode & 0777;
}

TEST(BackendSettingsFile, InitMakesADemoAccountThatSignsIn) {
    fernway::test::TempDir dir;
    const auto file = dir.path() / "backend.json";
    const std::string printed = runToEnd({"--settings", file.string(), "--init", "--tunnel-server", "127.0.0.1:24443"},
                                         dir.path() / "init.log");
    // The shape also fixes the length of the whole text, which the fixed offsets below depend on.
    ASSERT_TRUE(hasShape(printed, "demo account: demo / aaaaaaaaaaaaaaaa (user id " + std::string(kUuidShape) + ")\n"))
        << printed;
    // "demo account: demo / " is 21 characters long. The 16 of the password end at 37, and the 10
    // of " (user id " lead to the id at 47. A change to the printed text must move both offsets.
    const std::string password = printed.substr(21, 16);
    const std::string userId = printed.substr(47, 36);
    EXPECT_EQ(mode(file), 0600u);
    auto fileText = base::readFile(file.string());
    ASSERT_TRUE(fileText.ok());
    EXPECT_EQ(fileText->find(password), std::string::npos) << "the password is stored in the clear";

    EXPECT_EQ(runToEnd({"--settings", file.string(), "--print-user-ids"}, dir.path() / "ids.log"), userId + "\n");
    // Not `runToEnd`, which expects exit code 0: this second run has to fail.
    auto again = fernway::test::runCommand({FERNWAY_BACKEND, "--settings", file.string(), "--init"}, 30s);
    ASSERT_TRUE(again.ok());
    EXPECT_NE(*again, 0) << "--init must not overwrite";

    // Loaded after the refused second `--init`, which named no tunnel server, so finding the
    // address of the first run also shows that the file was left alone.
    auto settings = loadSettings(file);
    ASSERT_TRUE(settings.ok()) << settings.error().text();
    ASSERT_EQ(settings->servers.size(), 1u);
    EXPECT_EQ(settings->servers[0].address, "127.0.0.1:24443");
    EXPECT_EQ(settings->servers[0].status, "online");
    EXPECT_EQ(settings->inviteCodes.size(), 1u);
    BackendProcess backend(*settings);
    auto login = backend.login("demo", password);
    EXPECT_EQ(login.status, 200) << login.raw.body;
    EXPECT_EQ(login.body["user_id"], userId);
}

TEST(BackendSettingsFile, RegistrationsAreWrittenBack) {
    Settings initial;
    // Two codes, so that removing the used one can be told apart from clearing the list.
    initial.inviteCodes = {"code-a", "code-b"};
    BackendProcess backend(initial);
    auto reply = backend.post("/api/client/register",
                              {{"invite_code", "code-b"}, {"username", "frank"}, {"password", "frank-password"}});
    ASSERT_EQ(reply.status, 200) << reply.raw.body;
    // The back end is still running here, so the registration must be in the file by the time it
    // is answered and cannot wait for shutdown.
    auto saved = loadSettings(backend.settingsFile());
    ASSERT_TRUE(saved.ok()) << saved.error().text();
    EXPECT_EQ(saved->inviteCodes, std::vector<std::string>{"code-a"});
    ASSERT_EQ(saved->accounts.size(), 1u);
    EXPECT_EQ(saved->accounts[0].username, "frank");
    EXPECT_EQ(saved->accounts[0].userId, reply.body["user_id"]);
    EXPECT_TRUE(verifyPassword("frank-password", saved->accounts[0].passwordHash));
    // Writing the file back must not widen its permissions.
    EXPECT_EQ(mode(backend.settingsFile()), 0600u);
}

TEST(PasswordHash, AcceptsOnlyTheRightPasswordAndWellFormedHashes) {
    const std::string stored = hashPassword("secret", 1000);
    EXPECT_TRUE(verifyPassword("secret", stored));
    EXPECT_NE(hashPassword("secret", 1000), stored) << "salts must differ";
    const std::string wrong[] = {"Secret", "secret ", ""};
    for (const auto& password : wrong) EXPECT_FALSE(verifyPassword(password, stored)) << password;
    // The password is right in each case, so only the check of the stored text can refuse it.
    // "pbkdf2-sha256" has 13 characters: `substr(13)` starts at the first '$', and `find('$', 14)`
    // finds the second, after which the remaining fields follow unchanged. The cases cover missing
    // fields, another algorithm, a count of zero, a count too large for 32 bits and extra
    // characters at the end.
    const std::string malformed[] = {
        "secret",
        "",
        "pbkdf2-sha256$1000$salt",
        "pbkdf2-sha1" + stored.substr(13),
        "pbkdf2-sha256$0$" + stored.substr(stored.find('$', 14) + 1),
        "pbkdf2-sha256$99999999999$" + stored.substr(stored.find('$', 14) + 1),
        stored + "00",
    };
    for (const auto& text : malformed) EXPECT_FALSE(verifyPassword("secret", text)) << text;
}

}  // namespace
}  // namespace fernway::backend::test
