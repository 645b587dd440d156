// A self-signed certificate and the openssl s_server that presents it on a free loopback port,
// reversing each line it reads.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace fernway::test {

// "sha256/<base64>" of the certificate's SubjectPublicKeyInfo, as OpenSSL's own tools compute it.
inline std::string opensslKeyPin(const std::filesystem::path& cert) {
    using namespace std::chrono_literals;
    const auto out = std::filesystem::path(cert).replace_extension(".pin");
    auto ran = runCommand({"sh", "-c",
                           "openssl x509 -in \"$1\" -pubkey -noout | openssl pkey -pubin -outform der | "
                           "openssl dgst -sha256 -binary | base64 > \"$2\"",
                           "sh", cert.string(), out.string()},
                          30s);
    EXPECT_TRUE(ran.ok() && *ran == 0) << "openssl pin";
    std::string text;
    std::ifstream(out) >> text;
    return "sha256/" + text;
}

class SelfSignedServer {
public:
    // A new key each time: two servers under one common name in one directory differ in key.
    SelfSignedServer(const std::filesystem::path& dir, const std::string& commonName, const std::string& dnsNames,
                     const std::vector<std::string>& options = {})
        : cert(dir / (commonName + ".crt")), key(dir / (commonName + ".key")) {
        using namespace std::chrono_literals;
        std::vector<std::string> req{"openssl", "req",  "-x509", "-nodes", "-days", "2", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:P-256", "-subj", "/CN=" + commonName, "-keyout", key.string(),
                                     "-out", cert.string()};
        if (!dnsNames.empty()) req.insert(req.end(), {"-addext", "subjectAltName=" + dnsNames});
        auto made = runCommand(req, 30s);
        EXPECT_TRUE(made.ok() && *made == 0) << "openssl req";
        pin = opensslKeyPin(cert);
        port = freePort();
        std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                      "-cert", cert.string(), "-key", key.string(), "-rev", "-quiet"};
        argv.insert(argv.end(), options.begin(), options.end());
        auto child = ChildProcess::start(argv, dir / (commonName + ".log"));
        EXPECT_TRUE(child.ok());
        if (!child.ok()) return;
        process.emplace(std::move(*child));
        auto up = waitForPort(*process, port, 15s);
        EXPECT_TRUE(up.ok()) << (up.ok() ? "" : up.error().text());
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    std::filesystem::path cert, key;
    std::string pin;  // "sha256/<base64>" of the certificate's SubjectPublicKeyInfo
    uint16_t port = 0;
    std::optional<ChildProcess> process;

};

}  // namespace fernway::test
