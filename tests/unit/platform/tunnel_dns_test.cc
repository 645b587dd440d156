// The tunnel's resolver set and put back: resolv.conf rewritten with its earlier form recorded
// first (in a temporary directory standing in for /etc), and systemd-resolved's link settings made
// through its command-line tool (a stand-in on PATH that records what it was asked).
#include "platform/tunnel_dns.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "platform/linux/resolv_conf_dns.h"
#include "platform/linux/resolved_link_dns.h"
#include "support/child_process.h"

namespace fernway::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kServer = "10.10.0.1";
const std::string kLanResolvConf = "# from DHCP\nnameserver 192.168.1.1\nsearch corp.example\noptions edns0\n";
// What Apply makes of the text above: the old comment and nameserver go, while search and options
// stay so that short names keep resolving as before.
const std::string kTunnelResolvConf =
    "# Written by Fernway while its vOD tunnel is up; the earlier file comes back when it stops.\n"
    "nameserver 10.10.0.1\nsearch corp.example\noptions edns0\n";

// Creates missing parent directories first. The stream closes within the statement, so a following
// chmod, read or run sees the whole text.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A failed read comes back as the error in angle brackets, so a failing comparison shows the
// reason.
std::string readText(const fs::path& path) {
    auto text = base::readFile(path.string());
    return text ? *text : "<" + text.error().text() + ">";
}

// Looks at the path itself without following a link; 0 stands for a path that is not there.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// What stands at `path`, in one comparable line.
std::string snapshot(const fs::path& path) {
    // Does not follow links. Otherwise a link to a file would look like the file, a dangling one
    // like nothing, and a restore that put a copy in the link's place would pass unnoticed.
    const auto status = fs::symlink_status(path);
    if (fs::is_symlink(status)) return "link to " + fs::read_symlink(path).string();
    if (fs::is_regular_file(status)) return fmt::format("file {:o}: {}", modeOf(path), readText(path));
    return fs::exists(status) ? "something else" : "nothing";
}

// Keeps resolv.conf and the record in sibling directories under one temporary root. Since dns()
// returns a new object at each call, whatever Restore knows about an earlier Apply has to come
// from the disk.
class ResolvConfDnsTest : public testing::Test {
protected:
    fs::path resolvConf() const { return dir.path() / "etc" / "resolv.conf"; }
    fs::path stateFile() const { return dir.path() / "state" / "vod_dns.json"; }
    ResolvConfDns dns() const { return ResolvConfDns(resolvConf(), stateFile()); }

    test::TempDir dir;
};

// Whatever stood at the path (a file, a link, a dangling link, nothing) is exactly what comes back.
TEST_F(ResolvConfDnsTest, AppliesTheServerAndPutsBackWhatWasThere) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& resolvConf, const fs::path& root)> prepare;
        std::string appliedText;  // resolv.conf while the tunnel is up
    };
    const Case cases[] = {
        {"regular file",
         [](const fs::path& path, const fs::path&) {
             writeFile(path, kLanResolvConf);
             // A mode other than the usual 0644, so that a restore which brought back the text but
             // not the permissions would show in the snapshot.
             fs::permissions(path, fs::perms(0640));
         },
         kTunnelResolvConf},
        {"link to a manager's file",
         [](const fs::path& path, const fs::path& root) {
             writeFile(root / "run" / "manager" / "resolv.conf", kLanResolvConf);
             fs::create_directories(path.parent_path());
             // The relative target has to come back letter for letter, since the snapshot compares
             // the link's text and not the file it leads to.
             fs::create_symlink("../run/manager/resolv.conf", path);
         },
         kTunnelResolvConf},
        {"dangling link",
         [](const fs::path& path, const fs::path&) {
             fs::create_directories(path.parent_path());
             fs::create_symlink("/nonexistent/resolv.conf", path);
         },
         "# Written by Fernway while its vOD tunnel is up; the earlier file comes back when it stops.\n"
         "nameserver 10.10.0.1\n"},
        {"no file", [](const fs::path& path, const fs::path&) { fs::create_directories(path.parent_path()); },
         "# Written by Fernway while its vOD tunnel is up; the earlier file comes back when it stops.\n"
         "nameserver 10.10.0.1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one root, so what the previous one left in etc and run is cleared. The
        // state directory is not: that record must already be gone through Restore.
        fs::remove_all(dir.path() / "etc");
        fs::remove_all(dir.path() / "run");
        c.prepare(resolvConf(), dir.path());
        const std::string before = snapshot(resolvConf());

        auto applied = dns().Apply("vOD", kServer);
        ASSERT_TRUE(applied.ok()) << applied.error().text();
        // Also holds where a link stood: Apply puts a file in its place and does not write to the
        // target.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(resolvConf())));
        EXPECT_EQ(readText(resolvConf()), c.appliedText);
        EXPECT_EQ(modeOf(stateFile()), 0600u);
        const fs::path managersFile = dir.path() / "run" / "manager" / "resolv.conf";
        // Holds trivially in the cases without a manager's file; in the link case that file must
        // still have its own text.
        EXPECT_TRUE(!fs::exists(managersFile) || readText(managersFile) == kLanResolvConf) << "written through the link";

        // A new object, as after a crash: the record alone is enough.
        auto restored = dns().Restore();
        ASSERT_TRUE(restored.ok()) << restored.error().text();
        EXPECT_EQ(snapshot(resolvConf()), before);
        EXPECT_FALSE(fs::exists(stateFile()));
        EXPECT_TRUE(dns().Restore().ok()) << "a second restore has nothing to do";
    }
}

TEST_F(ResolvConfDnsTest, AFileAnotherProgramRewroteIsLeftAsItIs) {
    writeFile(resolvConf(), kLanResolvConf);
    ASSERT_TRUE(dns().Apply("vOD", kServer).ok());
    writeFile(resolvConf(), "nameserver 192.168.7.1\n");  // the network manager after a new lease

    // The text is no longer what Apply wrote, so Restore succeeds without touching it and drops
    // the record. Putting the older file back would undo the newer lease.
    ASSERT_TRUE(dns().Restore().ok());
    EXPECT_EQ(readText(resolvConf()), "nameserver 192.168.7.1\n");
    EXPECT_FALSE(fs::exists(stateFile()));
}

TEST_F(ResolvConfDnsTest, AnApplyAfterACrashStartsFromTheFileBeforeIt) {
    writeFile(resolvConf(), kLanResolvConf);
    ASSERT_TRUE(dns().Apply("vOD", "10.10.0.9").ok());  // this run is killed before it restores
    ASSERT_TRUE(dns().Apply("vOD", kServer).ok());
    EXPECT_EQ(readText(resolvConf()), kTunnelResolvConf);

    ASSERT_TRUE(dns().Restore().ok());
    EXPECT_EQ(readText(resolvConf()), kLanResolvConf);
}

TEST_F(ResolvConfDnsTest, RefusesWhatIsNotAnAddressOrNotAFile) {
    writeFile(resolvConf(), kLanResolvConf);
    // The address goes into a line of the file, so an embedded newline would add a second
    // nameserver. Even one trailing space is refused, and the check comes before the file or the
    // record is written.
    for (const char* server : {"", "1.1.1.1\nnameserver 6.6.6.6", "dns.example", "10.10.0.1 "}) {
        auto applied = dns().Apply("vOD", server);
        ASSERT_FALSE(applied.ok()) << server;
        EXPECT_TRUE(applied.error().text().starts_with("invalid DNS server address: ")) << applied.error().text();
    }
    EXPECT_EQ(readText(resolvConf()), kLanResolvConf);
    EXPECT_FALSE(fs::exists(stateFile()));

    fs::remove(resolvConf());
    // The address is valid now, but a directory stands at the path. Apply has to give up before it
    // leaves a record behind.
    fs::create_directories(resolvConf());
    auto applied = dns().Apply("vOD", kServer);
    ASSERT_FALSE(applied.ok());
    EXPECT_NE(applied.error().text().find("is not a regular file"), std::string::npos) << applied.error().text();
    EXPECT_FALSE(fs::exists(stateFile()));
}

TEST_F(ResolvConfDnsTest, AnUnreadableRecordIsReportedAndKept) {
    writeFile(resolvConf(), kLanResolvConf);
    // One record is not JSON, one has an original that the reader rejects, and one names an
    // unknown kind. JSON has no octal, so mode 420 is 0644.
    for (const char* record : {"not json", R"({"kind":"file","original":"zz","mode":420,"written":""})",
                               R"({"kind":"socket","original":"","mode":420,"written":""})"}) {
        writeFile(stateFile(), record);
        auto restored = dns().Restore();
        ASSERT_FALSE(restored.ok()) << record;
        EXPECT_TRUE(restored.error().text().starts_with("failed to read resolver record")) << restored.error().text();
        // The record may be the only trace of the earlier file, so a failed read must not delete
        // it, nor change resolv.conf on a guess.
        EXPECT_TRUE(fs::exists(stateFile()));
        EXPECT_EQ(readText(resolvConf()), kLanResolvConf);
    }
}

TEST(ResolvedManages, OnlyALinkIntoResolvedsDirectory) {
    test::TempDir dir;
    const fs::path etc = dir.path() / "etc";
    fs::create_directories(etc);
    writeFile(etc / "plain", kLanResolvConf);
    // The answer has to come from the link's text: the targets need not exist on the machine that
    // runs the test.
    fs::create_symlink("/run/systemd/resolve/stub-resolv.conf", etc / "stub");
    fs::create_symlink("/run/systemd/resolve/resolv.conf", etc / "uplinks");
    // Relative, as the distribution's package makes it: resolved against the link's directory.
    std::string upToRoot;
    // Starts after the root and adds one step up per directory: for /tmp/x/etc that is
    // "../../../", which leads from the link's directory to the root.
    for (auto part = ++etc.begin(); part != etc.end(); ++part) upToRoot += "../";
    fs::create_symlink(upToRoot + "run/systemd/resolve/stub-resolv.conf", etc / "relative");
    fs::create_symlink("/run/NetworkManager/resolv.conf", etc / "manager");
    // Begins with the same letters as the resolve directory but lies beside it, so comparing a
    // loose prefix would be wrong.
    fs::create_symlink("/run/systemd/resolvconf", etc / "lookalike");

    EXPECT_FALSE(resolvedManages(etc / "plain"));
    EXPECT_TRUE(resolvedManages(etc / "stub"));
    EXPECT_TRUE(resolvedManages(etc / "uplinks"));
    EXPECT_TRUE(resolvedManages(etc / "relative"));
    EXPECT_FALSE(resolvedManages(etc / "manager"));
    EXPECT_FALSE(resolvedManages(etc / "lookalike"));
    EXPECT_FALSE(resolvedManages(etc / "missing"));
}

// A resolvectl that appends its arguments to a log and fails the command named in
// FAKE_RESOLVECTL_FAIL, as the real one does when resolved refuses.
class ResolvedLinkDnsTest : public testing::Test {
protected:
    void SetUp() override {
        // Each call is logged before the failure check, so a refused command shows up in the log
        // as well. With FAKE_RESOLVECTL_FAIL unset the comparison is against empty text and no
        // command fails.
        writeFile(dir.path() / "bin" / "resolvectl",
                  "#!/bin/sh\necho \"$*\" >> \"$FAKE_RESOLVECTL_LOG\"\n"
                  "if [ \"$1\" = \"$FAKE_RESOLVECTL_FAIL\" ]; then echo \"Failed to set $1: Access denied\" >&2; exit 1; fi\n");
        fs::permissions(dir.path() / "bin" / "resolvectl", fs::perms(0755));
        // Copied into a string at once, because the setenv below may invalidate the pointer getenv
        // returned.
        previousPath = std::getenv("PATH");
        setenv("PATH", (dir.path() / "bin").string().append(":").append(previousPath).c_str(), 1);
        setenv("FAKE_RESOLVECTL_LOG", log().c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", previousPath.c_str(), 1);
        unsetenv("FAKE_RESOLVECTL_LOG");
        unsetenv("FAKE_RESOLVECTL_FAIL");
    }
    fs::path log() const { return dir.path() / "calls.log"; }
    // No log yet means nothing ran and gives empty text, where readText would give an error.
    std::string calls() const { return fs::exists(log()) ? readText(log()) : ""; }

    test::TempDir dir;
    std::string previousPath;
};

TEST_F(ResolvedLinkDnsTest, SetsTheLinkAsTheRouteForEveryDomainAndRevertsIt) {
    ResolvedLinkDns dns;
    ASSERT_TRUE(dns.Apply("vOD", kServer).ok());
    // The domain "~." routes every name to this link's server.
    EXPECT_EQ(calls(), "dns vOD 10.10.0.1\ndomain vOD ~.\ndefault-route vOD yes\n");
    ASSERT_TRUE(dns.Restore().ok());
    // The second Restore must not revert again, so the log gains a single line. Both calls use the
    // object that applied the settings.
    ASSERT_TRUE(dns.Restore().ok());
    EXPECT_EQ(calls(), "dns vOD 10.10.0.1\ndomain vOD ~.\ndefault-route vOD yes\nrevert vOD\n");
}

TEST_F(ResolvedLinkDnsTest, ARefusalPartWayIsReportedAndUndone) {
    // The dns command succeeds and the domain command is refused, so default-route is never
    // reached and revert has to take back the server already set.
    setenv("FAKE_RESOLVECTL_FAIL", "domain", 1);
    ResolvedLinkDns dns;
    auto applied = dns.Apply("vOD", kServer);
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().text(), "resolvectl domain failed (exit status 1): Failed to set domain: Access denied");
    EXPECT_EQ(calls(), "dns vOD 10.10.0.1\ndomain vOD ~.\nrevert vOD\n");

    // The address is checked before the first command, so the log stays as it was, without even a
    // revert.
    ASSERT_FALSE(dns.Apply("vOD", "10.10.0.1;reboot").ok());
    EXPECT_EQ(calls(), "dns vOD 10.10.0.1\ndomain vOD ~.\nrevert vOD\n") << "an invalid address runs nothing";
}

}  // namespace
}  // namespace fernway::platform
