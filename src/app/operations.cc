// The page's calls by name: each operation's arguments are checked for number and type before
// the App sees them, so a malformed call is an error and never a crash.
#include <algorithm>
#include <array>

#include "app/app.h"
#include "base/text.h"

namespace fernway::app {
namespace {

using Handler = base::Result<json> (*)(App&, const json& args);

struct Operation {
    std::string_view name;
    std::size_t arity;
    Handler run;
};

const char* kindOf(const json& value) {
    return value.is_string() ? "a string" : value.is_boolean() ? "a boolean" : value.is_number() ? "a number"
         : value.is_object() ? "an object" : value.is_array() ? "an array" : "null";
}

base::Error wrongType(std::size_t index, const char* expected, const json& value) {
    return base::errorf("argument {} must be {}, not {}", index + 1, expected, kindOf(value));
}

base::Result<std::string> text(const json& args, std::size_t i) {
    if (!args[i].is_string()) return wrongType(i, "a string", args[i]);
    return args[i].get<std::string>();
}

base::Result<bool> flag(const json& args, std::size_t i) {
    if (!args[i].is_boolean()) return wrongType(i, "a boolean", args[i]);
    return args[i].get<bool>();
}

base::Result<std::uint64_t> count(const json& args, std::size_t i) {
    if (args[i].is_number_unsigned()) return args[i].get<std::uint64_t>();
    if (args[i].is_number_integer() && args[i].get<std::int64_t>() >= 0) return args[i].get<std::uint64_t>();
    return wrongType(i, "a non-negative integer", args[i]);
}

base::Result<json> done(const base::Status& status) {
    if (!status) return status.error();
    return json(nullptr);
}

template <typename T>
base::Result<json> value(base::Result<T> result) {
    if (!result) return result.error();
    return json(std::move(*result));
}

// The server list's operations answer with JSON text, which the page parses itself.
const std::array kOperations = {
    Operation{"ShowWindow", 0, [](App& a, const json&) { return done(a.ShowWindow()); }},
    Operation{"HideWindow", 0, [](App& a, const json&) { return done(a.HideWindow()); }},
    Operation{"QuitApplication", 0, [](App& a, const json&) { return done(a.QuitApplication()); }},
    Operation{"Connect", 1,
              [](App& a, const json& args) -> base::Result<json> {
                  if (!args[0].is_object()) return wrongType(0, "an object", args[0]);
                  return done(a.Connect(args[0]));
              }},
    Operation{"Disconnect", 0, [](App& a, const json&) { return done(a.Disconnect()); }},
    Operation{"GetStatus", 0, [](App& a, const json&) -> base::Result<json> { return a.GetStatus(); }},
    Operation{"GetStats", 0, [](App& a, const json&) -> base::Result<json> { return a.GetStats(); }},
    Operation{"UpdateStats", 3,
              [](App& a, const json& args) -> base::Result<json> {
                  auto sent = count(args, 0), received = count(args, 1), latency = count(args, 2);
                  if (!sent) return sent.error();
                  if (!received) return received.error();
                  if (!latency) return latency.error();
                  a.UpdateStats(*sent, *received, std::chrono::nanoseconds(static_cast<std::int64_t>(*latency)));
                  return json(nullptr);
              }},
    Operation{"GetConnectionLogs", 0, [](App& a, const json&) -> base::Result<json> { return a.GetConnectionLogs(); }},
    Operation{"ClientLogin", 4,
              [](App& a, const json& args) -> base::Result<json> {
                  auto url = text(args, 0), user = text(args, 1), password = text(args, 2);
                  if (!url) return url.error();
                  if (!user) return user.error();
                  if (!password) return password.error();
                  return json(toJson(a.ClientLogin(*url, *user, *password, args[3])));
              }},
    Operation{"RefreshAuthToken", 0, [](App& a, const json&) { return done(a.RefreshAuthToken()); }},
    Operation{"StopTokenRefresh", 0,
              [](App& a, const json&) -> base::Result<json> {
                  a.StopTokenRefresh();
                  return json(nullptr);
              }},
    Operation{"GetClientConfig", 2,
              [](App& a, const json& args) -> base::Result<json> {
                  auto url = text(args, 0), token = text(args, 1);
                  if (!url) return url.error();
                  if (!token) return token.error();
                  return a.GetClientConfig(*url, *token);
              }},
    Operation{"GetVersionToken", 1,
              [](App& a, const json& args) -> base::Result<json> {
                  auto url = text(args, 0);
                  if (!url) return url.error();
                  return value(a.GetVersionToken(*url));
              }},
    Operation{"AuthenticatedRequest", 3,
              [](App& a, const json& args) -> base::Result<json> {
                  auto method = text(args, 0), path = text(args, 1);
                  if (!method) return method.error();
                  if (!path) return path.error();
                  std::optional<std::string> body;
                  if (!args[2].is_null()) {
                      auto given = text(args, 2);
                      if (!given) return given.error();
                      body = std::move(*given);
                  }
                  auto response = a.AuthenticatedRequest(*method, *path, std::move(body));
                  if (!response) return response.error();
                  return json{{"status", response->status}, {"body", response->body}};
              }},
    Operation{"SyncServersFromAPI", 1,
              [](App& a, const json& args) -> base::Result<json> {
                  auto list = text(args, 0);
                  if (!list) return list.error();
                  return done(a.servers().SyncServersFromAPI(*list));
              }},
    Operation{"PingServer", 1,
              [](App&, const json& args) -> base::Result<json> {
                  auto url = text(args, 0);
                  if (!url) return url.error();
                  return value(PingServer(*url));
              }},
    Operation{"PingAllServers", 0, [](App& a, const json&) { return value(a.servers().PingAllServers()); }},
    Operation{"GetBestServer", 0, [](App& a, const json&) { return value(a.servers().GetBestServer()); }},
    Operation{"AddServer", 2,
              [](App& a, const json& args) -> base::Result<json> {
                  auto name = text(args, 0), url = text(args, 1);
                  if (!name) return name.error();
                  if (!url) return url.error();
                  return done(a.servers().AddServer(*name, *url));
              }},
    Operation{"RemoveServer", 1,
              [](App& a, const json& args) -> base::Result<json> {
                  auto id = text(args, 0);
                  if (!id) return id.error();
                  return done(a.servers().RemoveServer(*id));
              }},
    Operation{"GetServersList", 0, [](App& a, const json&) { return value(a.servers().GetServersList()); }},
    Operation{"SetActiveServer", 1,
              [](App& a, const json& args) -> base::Result<json> {
                  auto id = text(args, 0);
                  if (!id) return id.error();
                  return done(a.servers().SetActiveServer(*id));
              }},
    Operation{"SetSystemProxy", 1,
              [](App& a, const json& args) -> base::Result<json> {
                  auto enable = flag(args, 0);
                  if (!enable) return enable.error();
                  return done(a.SetSystemProxy(*enable));
              }},
    Operation{"GetSystemProxyStatus", 0, [](App& a, const json&) { return value(a.GetSystemProxyStatus()); }},
    Operation{"SetAutoSystemProxy", 1,
              [](App& a, const json& args) -> base::Result<json> {
                  auto enable = flag(args, 0);
                  if (!enable) return enable.error();
                  return done(a.SetAutoSystemProxy(*enable));
              }},
    Operation{"GetAutoSystemProxy", 0, [](App& a, const json&) -> base::Result<json> { return json(a.GetAutoSystemProxy()); }},
    Operation{"GetVersion", 0, [](App&, const json&) -> base::Result<json> { return json(FERNWAY_VERSION); }},
    Operation{"ProtectSecret", 1,
              [](App& a, const json& args) -> base::Result<json> {
                  auto secret = text(args, 0);
                  if (!secret) return secret.error();
                  return value(a.ProtectSecret(*secret));
              }},
    Operation{"UnprotectSecret", 1,
              [](App& a, const json& args) -> base::Result<json> {
                  auto sealed = text(args, 0);
                  if (!sealed) return sealed.error();
                  return value(a.UnprotectSecret(*sealed));
              }},
};

}  // namespace

base::Result<json> App::Call(std::string_view operation, const json& args) {
    const auto found = std::find_if(kOperations.begin(), kOperations.end(),
                                    [&](const Operation& op) { return op.name == operation; });
    if (found == kOperations.end()) return base::errorf("unknown operation {}", base::quoted(operation));
    if (!args.is_array()) return base::errorf("{}: arguments must be an array", operation);
    if (args.size() != found->arity)
        return base::errorf("{}: expects {} argument{}, got {}", operation, found->arity, found->arity == 1 ? "" : "s",
                            args.size());
    return found->run(*this, args);
}

std::vector<std::string> App::OperationNames() const {
    std::vector<std::string> names;
    for (const auto& op : kOperations) names.emplace_back(op.name);
    return names;
}

}  // namespace fernway::app
