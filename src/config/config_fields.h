// The configuration's fields in record order with their YAML and JSON keys: one table that
// every reader and writer walks, so the formats cannot drift apart.
#pragma once

#include <concepts>
#include <type_traits>

#include "config/client_config.h"

namespace fernway::config::fields {

template <typename C, typename T>
concept Is = std::same_as<std::remove_const_t<C>, T>;

// A visitor has field(yamlKey, jsonKey, member) for text, booleans, integers and text lists,
// and section(yamlKey, jsonKey, record) for nested records.
template <typename C, typename V>
    requires Is<C, RealityClientConfig>
void visit(C& r, V& v) {
    v.field("serverName", "ServerName", r.ServerName);
    v.field("serverNames", "ServerNames", r.ServerNames);
    v.field("publicKey", "PublicKey", r.PublicKey);
    v.field("shortId", "ShortID", r.ShortID);
    v.field("fingerprint", "Fingerprint", r.Fingerprint);
    v.field("spiderX", "SpiderX", r.SpiderX);
    v.field("rotateSNI", "RotateSNI", r.RotateSNI);
    v.field("sniRotateInterval", "SNIRotateInterval", r.SNIRotateInterval);
    v.field("pinnedPublicKey", "PinnedPublicKey", r.PinnedPublicKey);
    v.field("security", "Security", r.Security);
}

template <typename C, typename V>
    requires Is<C, LogConfig>
void visit(C& l, V& v) {
    v.field("level", "Level", l.Level);
    v.field("file", "File", l.File);
}

template <typename C, typename V>
    requires Is<C, VODClientConfig>
void visit(C& o, V& v) {
    v.field("enabled", "Enabled", o.Enabled);
    v.field("obfuscationKey", "ObfuscationKey", o.ObfuscationKey);
    v.field("address", "Address", o.Address);
    v.field("privateKey", "PrivateKey", o.PrivateKey);
    v.field("publicKey", "PublicKey", o.PublicKey);
    v.field("endpoint", "Endpoint", o.Endpoint);
    v.field("presharedKey", "PresharedKey", o.PresharedKey);
    v.field("dns", "DNS", o.DNS);
    v.field("mtu", "MTU", o.MTU);
}

template <typename C, typename V>
    requires Is<C, ClientConfig>
void visit(C& c, V& v) {
    v.field("server", "Server", c.Server);
    v.field("userId", "UserID", c.UserID);
    v.field("flow", "Flow", c.Flow);
    v.section("reality", "Reality", c.Reality);
    v.field("localSocks5", "LocalSocks5", c.LocalSocks5);
    v.section("log", "Log", c.Log);
    v.field("zaduza", "ZAduza", c.ZAduza);
    v.section("vod", "VOD", c.VOD);
}

}  // namespace fernway::config::fields
