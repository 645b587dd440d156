#include "client/routing/builtin_rules.h"

namespace fernway::client {

std::vector<RoutingRule> localRules() {
    std::vector<RoutingRule> rules;
    // The ID is made from the text itself, "::1" giving "local-::1", so editing a text also
    // changes the ID by which AddRule and RemoveRule find the stored rule.
    for (const char* name : {"localhost", "127.0.0.1", "::1", ".local", ".lan", ".localdomain"})
        rules.push_back({std::string("local-") + name, "domain", name, "direct", 100, "Local domain"});
    for (const char* range :
         {"127.0.0.0/8", "169.254.0.0/16", "224.0.0.0/4", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "fc00::/7"})
        rules.push_back({std::string("local-ip-") + range, "ip", range, "direct", 100, "Local IP range"});
    return rules;
}

std::vector<RoutingRule> GetDefaultRules() {
    return {
        {"local-localhost", "domain", "localhost", "direct", 100, ""},
        {"local-dotlocal", "domain", ".local", "direct", 100, ""},
        {"local-dotlan", "domain", ".lan", "direct", 100, ""},
        {"local-dotlocaldomain", "domain", ".localdomain", "direct", 100, ""},
        {"local-127", "ip", "127.0.0.0/8", "direct", 100, ""},
        {"local-192", "ip", "192.168.0.0/16", "direct", 100, ""},
        {"local-10", "ip", "10.0.0.0/8", "direct", 100, ""},
        {"local-172", "ip", "172.16.0.0/12", "direct", 100, ""},
        {"local-linklocal", "ip", "169.254.0.0/16", "direct", 100, ""},
        {"local-multicast", "ip", "224.0.0.0/4", "direct", 100, ""},
        {"local-ipv6", "ip", "fc00::/7", "direct", 100, ""},
        {"ru-dotru", "domain", ".ru", "direct", 90, ""},
        {"ru-dotsu", "domain", ".su", "direct", 90, ""},
        {"ru-dotrf", "domain", ".rf", "direct", 90, ""},
        {"ru-yandex-net", "domain", "yandex.net", "direct", 90, ""},
        {"ru-yandex-ru", "domain", "yandex.ru", "direct", 90, ""},
        {"ru-yandex-com", "domain", "yandex.com", "direct", 90, ""},
        {"ru-vk", "domain", "vk.com", "direct", 90, ""},
        {"ru-ok", "domain", "ok.ru", "direct", 90, ""},
        {"ru-mail", "domain", "mail.ru", "direct", 90, ""},
        {"ru-rambler", "domain", "rambler.ru", "direct", 90, ""},
        {"ru-sberbank-ru", "domain", "sberbank.ru", "direct", 90, ""},
        {"ru-sberbank-com", "domain", "sberbank.com", "direct", 90, ""},
        {"ru-vtb", "domain", "vtb.ru", "direct", 90, ""},
        {"ru-alfabank", "domain", "alfabank.ru", "direct", 90, ""},
        {"ru-tinkoff", "domain", "tinkoff.ru", "direct", 90, ""},
        {"ru-gosuslugi-ru", "domain", "gosuslugi.ru", "direct", 90, ""},
        {"ru-gosuslugi-com", "domain", "gosuslugi.com", "direct", 90, ""},
        {"block-doubleclick", "domain", "doubleclick.net", "block", 80, ""},
        {"block-googleads", "domain", "googleadservices.com", "block", 80, ""},
        {"block-googlesynd", "domain", "googlesyndication.com", "block", 80, ""},
        {"block-googleanalytics", "domain", "google-analytics.com", "block", 80, ""},
        {"block-adservice-google", "domain", "adservice.google", "block", 80, ""},
        {"block-keyword-adservice", "keyword", "adservice", "block", 70, ""},
        {"block-keyword-adsystem", "keyword", "adsystem", "block", 70, ""},
        {"block-keyword-advertising", "keyword", "advertising", "block", 70, ""},
        {"proxy-google", "domain", "google.com", "proxy", 60, ""},
        {"proxy-youtube", "domain", "youtube.com", "proxy", 60, ""},
        {"proxy-facebook", "domain", "facebook.com", "proxy", 60, ""},
        {"proxy-twitter", "domain", "twitter.com", "proxy", 60, ""},
        {"proxy-instagram", "domain", "instagram.com", "proxy", 60, ""},
    };
}

}  // namespace fernway::client
