#include "platform/linux/resolv_conf_dns.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/ip.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/atomic_file.h"

namespace fernway::platform {
namespace {

// What stood at the resolv.conf path before Apply: a file, a link, or nothing.
struct Original {
    std::string kind = "missing";  // "file", "link" or "missing"
    std::string bytes;             // the file's content or the link's target
    mode_t mode = 0644;
};

struct State {
    Original original;
    std::string written;  // what Apply wrote, to tell our file from a newer one
};

base::Error systemError(std::string_view what, const std::filesystem::path& path) {
    return base::errorf("{} {}: {}", what, path.string(), std::strerror(errno));
}

std::string toHex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char byte : bytes) base::appendHex(out, static_cast<std::uint8_t>(byte));
    return out;
}

std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = base::hexDigitValue(hex[i]);
        const int low = base::hexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high << 4 | low));
    }
    return out;
}

base::Result<Original> readOriginal(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return Original{};
        return systemError("failed to inspect", path);
    }
    if (S_ISLNK(status.st_mode)) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(path, error);
        if (error) return base::errorf("failed to read the link {}: {}", path.string(), error.message());
        return Original{"link", target.string(), 0};
    }
    if (!S_ISREG(status.st_mode)) return base::errorf("{} is not a regular file", path.string());
    auto content = base::readFile(path.string());
    if (!content) return content.error();
    return Original{"file", std::move(*content), static_cast<mode_t>(status.st_mode & 07777)};
}

// The tunnel's server, keeping the search domains and options of the file it replaces: names
// that were short before still resolve the same way.
std::string tunnelResolvConf(const std::string& server, const std::string& previous) {
    std::string out = "# Written by Fernway while its vOD tunnel is up; the earlier file comes back when it stops.\n"
                      "nameserver " + server + "\n";
    std::istringstream lines(previous);
    for (std::string line; std::getline(lines, line);) {
        const std::string keyword = line.substr(0, line.find_first_of(" \t"));
        if (keyword == "search" || keyword == "domain" || keyword == "options") out += line + "\n";
    }
    return out;
}

std::string stateText(const State& state) {
    const nlohmann::json json = {{"kind", state.original.kind},
                                 {"original", toHex(state.original.bytes)},
                                 {"mode", state.original.mode},
                                 {"written", toHex(state.written)}};
    return json.dump(2) + "\n";
}

base::Result<State> parseState(const std::string& text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    const auto field = [&](const char* key) { return json.is_object() ? json.value(key, nlohmann::json()) : nlohmann::json(); };
    const auto kind = field("kind");
    const auto original = field("original");
    const auto mode = field("mode");
    const auto written = field("written");
    if (!kind.is_string() || !original.is_string() || !mode.is_number_unsigned() || !written.is_string())
        return base::Error("not a resolver record");
    State state;
    state.original.kind = kind.get<std::string>();
    auto originalBytes = fromHex(original.get<std::string>());
    auto writtenBytes = fromHex(written.get<std::string>());
    const bool knownKind = state.original.kind == "file" || state.original.kind == "link" ||
                           state.original.kind == "missing";
    if (!knownKind || !originalBytes || !writtenBytes || mode.get<unsigned>() > 07777)
        return base::Error("malformed resolver record");
    state.original.bytes = std::move(*originalBytes);
    state.original.mode = mode.get<unsigned>();
    state.written = std::move(*writtenBytes);
    return state;
}

// Ours when it is still the regular file with the text Apply wrote.
bool stillOurs(const std::filesystem::path& path, const std::string& written) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    auto content = base::readFile(path.string());
    return content && *content == written;
}

base::Status putBack(const std::filesystem::path& path, const Original& original) {
    if (original.kind == "file") return overwriteFile(path, original.bytes, original.mode);
    if (original.kind == "missing") {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError("failed to remove", path);
        return {};
    }
    // A link comes back by renaming a new one over our file, so the path is never missing.
    const auto temporary = path.parent_path() / ("." + path.filename().string() + ".fernway-link");
    ::unlink(temporary.c_str());
    if (::symlink(original.bytes.c_str(), temporary.c_str()) != 0) return systemError("failed to create", temporary);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const base::Error error = systemError("failed to replace", path);
        ::unlink(temporary.c_str());
        return error;
    }
    return {};
}

base::Status removeState(const std::filesystem::path& stateFile) {
    std::error_code error;
    std::filesystem::remove(stateFile, error);
    if (error) return base::errorf("failed to remove {}: {}", stateFile.string(), error.message());
    return {};
}

}  // namespace

base::Status ResolvConfDns::Apply(const std::string&, const std::string& server) {
    if (!base::parseIP(server)) return base::errorf("invalid DNS server address: {}", base::quoted(server));
    if (auto leftover = Restore(); !leftover) return leftover;

    auto original = readOriginal(resolvConf);
    if (!original) return original.error();
    // Through a link, the file it points to; a dangling link or no file has nothing to keep.
    const auto previous = base::readFile(resolvConf.string());
    const State state{std::move(*original), tunnelResolvConf(server, previous ? *previous : std::string())};
    if (auto saved = writeFileAtomically(stateFile, stateText(state), 0600); !saved)
        return base::wrapf(saved.error(), "failed to record {}", resolvConf.string());

    // A regular file is written in place: it may be bind-mounted, and then it cannot be renamed over.
    auto replaced = state.original.kind == "file" ? overwriteFile(resolvConf, state.written, state.original.mode)
                                                  : writeFileAtomically(resolvConf, state.written, 0644);
    if (!replaced) {
        // A write that failed part-way may have truncated the file already.
        if (putBack(resolvConf, state.original)) (void)removeState(stateFile);
        return replaced;
    }
    return {};
}

base::Status ResolvConfDns::Restore() {
    std::error_code missing;
    if (!std::filesystem::exists(stateFile, missing)) return {};
    auto text = base::readFile(stateFile.string());
    if (!text) return base::wrapf(text.error(), "failed to read resolver record");
    auto state = parseState(*text);
    if (!state) return base::wrapf(state.error(), "failed to read resolver record {}", stateFile.string());

    if (!stillOurs(resolvConf, state->written)) {
        base::logf("[vOD] {} was changed by another program while the tunnel was up; leaving it as it is",
                   resolvConf.string());
    } else if (auto back = putBack(resolvConf, state->original); !back) {
        // The record stays, so the next start tries again.
        return base::wrapf(back.error(), "failed to restore {}", resolvConf.string());
    }
    return removeState(stateFile);
}

}  // namespace fernway::platform
