// The development back end as the tests run it: the real binary on a free loopback port with a
// settings file the test writes, and JSON requests to it through the client's SendRequest.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend_client/http_client.h"
#include "password_hash.h"
#include "settings.h"
#include "support/child_process.h"

namespace fernway::backend::test {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Few iterations: the tests sign in often and the hash's strength is not what they check.
inline Account account(const std::string& name, const std::string& password, const std::string& id, bool banned = false) {
    return {name, hashPassword(password, 1000), id, banned, ""};
}

// Builds a server entry that uses the same address for its url and its address. The fingerprint
// and status are not set here, so they keep the defaults of TunnelServer, which the config and
// server list tests see as "chrome" and "online".
inline TunnelServer server(const std::string& id, const std::string& address) {
    TunnelServer s;
    s.id = id;
    s.name = "Server " + id;
    s.url = "http://" + address;
    s.location = "Loopback";
    s.address = address;
    s.publicKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
    s.shortId = "0123456789abcdef";
    s.serverName = "www.example.com";
    s.serverNames = {"www.example.com", "alt.example.com"};
    s.rotateSni = true;
    s.sniRotateInterval = "5m";
    return s;
}

// A status of 0 means that no HTTP response came back. The body is a discarded Json value when the
// response was not JSON, for example an empty 204; raw keeps the text and headers.
struct Reply {
    int status = 0;
    Json body;
    backend_client::HttpResponse raw;
};

class BackendProcess {
public:
    // Writes `settings` and starts the back end on it with `extraArgs`.
    BackendProcess(const Settings& settings, std::vector<std::string> extraArgs = {}) {
        settingsPath = dir.path() / "backend.json";
        // A constructor cannot use ASSERT, so failures here are recorded with EXPECT and the test
        // goes on.
        auto saved = saveSettings(settingsPath, settings);
        EXPECT_TRUE(saved.ok()) << saved.error().text();
        port = fernway::test::freePort();
        std::vector<std::string> argv{FERNWAY_BACKEND, "--settings", settingsPath.string(), "--listen",
                                      fmt::format("127.0.0.1:{}", port)};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        auto child = fernway::test::ChildProcess::start(argv, dir.path() / "backend.log");
        EXPECT_TRUE(child.ok()) << child.error().text();
        // Leaves process empty, a state that log() allows for.
        if (!child) return;
        process.emplace(std::move(*child));
        // Waits until the port answers, so requests made after construction find the back end
        // listening.
        auto up = fernway::test::waitForPort(*process, port, 15s);
        EXPECT_TRUE(up.ok()) << up.error().text() << "\n" << process->output();
    }

    std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port, path); }
    const std::filesystem::path& settingsFile() const { return settingsPath; }
    std::string log() const { return process ? process->output() : ""; }

    Reply send(const std::string& method, const std::string& path, const std::string& body,
               std::vector<std::pair<std::string, std::string>> headers = {}) const {
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        auto response = backend_client::SendRequest({method, url(path), std::move(headers), body, 10s});
        // Fails on transport errors alone: a 4xx is still a response, and the caller checks its
        // status.
        EXPECT_TRUE(response.ok()) << method << " " << path << ": " << response.error().text();
        if (!response) return {};
        // With exceptions turned off, parse returns a discarded value for text that is not JSON
        // instead of throwing.
        Reply reply{response->status, Json::parse(response->body, nullptr, false), *response};
        return reply;
    }
    Reply post(const std::string& path, const Json& body, std::vector<std::pair<std::string, std::string>> headers = {}) const {
        return send("POST", path, body.dump(), std::move(headers));
    }
    // A GET with the bearer token and, when given, the version header.
    Reply get(const std::string& path, const std::string& token, std::optional<std::string> version = std::nullopt) const {
        // An empty token sends no Authorization header at all. For the version, nullopt sends no
        // header while an empty string sends one with an empty value, and the tests expect
        // different answers to the two.
        std::vector<std::pair<std::string, std::string>> headers;
        if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
        if (version) headers.emplace_back("X-Client-Version", *version);
        return send("GET", path, "", std::move(headers));
    }
    Reply login(const std::string& username, const std::string& password) const {
        return post("/api/client/login", {{"username", username}, {"password", password},
                                          {"device_info", {{"platform", "linux"}, {"arch", "amd64"}}}});
    }

private:
    // Declared before process and so destroyed after it: the directory with the settings and the
    // log outlives the child's handle.
    fernway::test::TempDir dir;
    std::filesystem::path settingsPath;
    uint16_t port = 0;
    std::optional<fernway::test::ChildProcess> process;
};

}  // namespace fernway::backend::test
