// The configuration as YAML: read with yaml-cpp, written by hand in the common layout
// (four-space nesting, "[]" for an empty list, plain scalars unless a value needs quotes).
#include <charconv>
#include <optional>
#include <regex>

#include <yaml-cpp/yaml.h>

#include "base/text.h"
#include "config/client_config.h"
#include "config/config_fields.h"

namespace fernway::config {
namespace {

// Caps what a configuration may be: real ones are a few hundred bytes.
constexpr std::size_t kMaxTextSize = 1 << 20;

// True when `text` would be read back as something other than this string if written plain.
bool resolvesToOtherType(const std::string& text) {
    // Wider than what Reader converts, since other YAML readers also take "yes", "0x1F", "1_000"
    // or the base-60 "12:30" for something else. For Reader itself the null words matter: written
    // plain, the text "null" would come back as an absent field. Static, so the pattern is
    // compiled once.
    static const std::regex kOther(
        "~|null|Null|NULL"
        "|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF"
        "|[-+]?[0-9_]+|[-+]?0[xX][0-9a-fA-F_]+|[-+]?0[oO][0-7_]+|[-+]?0[bB][01_]+"
        "|[-+]?(\\.[0-9_]+|[0-9_]+(\\.[0-9_]*)?)([eE][-+]?[0-9]+)?"
        "|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)"
        "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?"
        "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?([Tt ].*)?");
    // The whole text has to match, so "yesterday" and "1.2.3" stay plain.
    return std::regex_match(text, kOther);
}

bool canBePlain(const std::string& text) {
    // Written plain, an empty text would be read as null.
    if (text.empty() || resolvesToOtherType(text)) return false;
    // A reader trims outer spaces from a plain scalar, and a final colon would make the text a
    // mapping key.
    if (text.front() == ' ' || text.back() == ' ' || text.back() == ':') return false;
    // As first characters these start other syntax, such as a quote, a list, an anchor, a tag or a
    // comment. The dash is left to the next test because it is often harmless.
    static constexpr std::string_view kIndicators = "?:,[]{}#&*!|>'\"%@`";
    const char first = text.front();
    if (kIndicators.find(first) != std::string_view::npos) return false;
    // "-x" is a plain text, but "-" and "- x" begin a list item and "---" begins a document.
    if (first == '-' && (text.size() == 1 || text[1] == ' ' || text.starts_with("---"))) return false;
    // Inside a text these pairs start a value or a comment; without the space they do not, so
    // "host:443" and "a#b" stay plain.
    if (text.find(": ") != std::string::npos || text.find(" #") != std::string::npos) return false;
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control
    // characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

// Falls back to double quotes, the YAML style that has escapes: byte 0x07 becomes \x07, while
// UTF-8 bytes are copied as they are.
std::string scalar(const std::string& text) {
    if (canBePlain(text)) return text;
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\x{:02X}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + '"';
}

// Visitor that appends lines straight to one shared string, in visit order. Nested writers append
// to the same string and differ only in indent. It uses the first of the two names, the JSON one
// being the second.
class Writer {
public:
    Writer(std::string& output, int depth) : out(output), indent(static_cast<std::size_t>(depth) * 4, ' ') {}

    // Only texts pass through scalar; a boolean or integer must stay unquoted, because Reader
    // refuses quoted ones.
    void field(std::string_view key, std::string_view, const std::string& value) { line(key, scalar(value)); }
    void field(std::string_view key, std::string_view, bool value) { line(key, value ? "true" : "false"); }
    void field(std::string_view key, std::string_view, std::int64_t value) { line(key, std::to_string(value)); }
    void field(std::string_view key, std::string_view, const std::vector<std::string>& values) {
        // A bare "key:" would be read as null and thus as absent, so the empty list is spelled
        // out.
        if (values.empty()) return line(key, "[]");
        out += fmt::format("{}{}:\n", indent, key);
        for (const auto& value : values) out += fmt::format("{}    - {}\n", indent, scalar(value));
    }
    template <typename Section>
    void section(std::string_view key, std::string_view, const Section& record) {
        out += fmt::format("{}{}:\n", indent, key);
        // The depth is recovered from the indent: 4 spaces are depth 1, so the nested writer gets
        // 2.
        Writer nested(out, static_cast<int>(indent.size() / 4) + 1);
        fields::visit(record, nested);
    }

private:
    void line(std::string_view key, std::string_view value) { out += fmt::format("{}{}: {}\n", indent, key, value); }

    std::string& out;
    std::string indent;
};

// Takes the listed spellings only, so "1" and "tRue" fail; value is then left as it was.
bool parseBool(const std::string& text, bool& value) {
    static const std::regex kTrue("y|Y|yes|Yes|YES|true|True|TRUE|on|On|ON");
    static const std::regex kFalse("n|N|no|No|NO|false|False|FALSE|off|Off|OFF");
    // The comma expression assigns first and then returns true; in the next line it assigns false
    // and still returns true, for success.
    if (std::regex_match(text, kTrue)) return value = true, true;
    if (std::regex_match(text, kFalse)) return value = false, true;
    return false;
}

// Decimal only. from_chars does not take a leading '+', hence the skip, and it stops at the first
// foreign character, so "0x10" and "1_000" fail the test against end. Numbers beyond 64 bits fail
// through ec.
bool parseInt(const std::string& text, std::int64_t& value) {
    const char* begin = text.data() + (text.starts_with('+') ? 1 : 0);
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() && ptr == end && begin != end;
}

// Reads the keys of one mapping; the first problem is kept and later fields are skipped.
class Reader {
public:
    Reader(const YAML::Node& mapping, std::optional<base::Error>& firstError) : node(mapping), error(firstError) {}

    void field(std::string_view key, std::string_view, std::string& value) {
        // Takes the scalar's text whatever it looks like: an unquoted 123 becomes "123", where the
        // JSON reader would report an error.
        if (auto n = scalarAt(key, "a text")) value = n->Scalar();
    }
    void field(std::string_view key, std::string_view, bool& value) {
        // yaml-cpp gives quoted scalars the tag "!", so "true" in quotes is a text and is refused
        // here; the integer overload does the same with a quoted "8080".
        if (auto n = scalarAt(key, "a boolean"); n && (n->Tag() == "!" || !parseBool(n->Scalar(), value)))
            fail(*n, key, "a boolean");
    }
    void field(std::string_view key, std::string_view, std::int64_t& value) {
        if (auto n = scalarAt(key, "an integer"); n && (n->Tag() == "!" || !parseInt(n->Scalar(), value)))
            fail(*n, key, "an integer");
    }
    void field(std::string_view key, std::string_view, std::vector<std::string>& values) {
        const auto n = present(key);
        if (!n) return;
        if (!n->IsSequence()) return fail(*n, key, "a list of texts");
        // The list replaces the default instead of extending it. A bad item leaves it half filled,
        // which does no harm because ParseYAML drops the configuration on error.
        values.clear();
        for (const auto& item : *n) {
            if (!item.IsScalar()) return fail(item, key, "a list of texts");
            values.push_back(item.Scalar());
        }
    }
    template <typename Section>
    void section(std::string_view key, std::string_view, Section& record) {
        const auto n = present(key);
        if (!n) return;
        if (!n->IsMap()) return fail(*n, key, "a mapping");
        // The nested reader refers to the node n, which has to stay alive until the visit ends.
        Reader nested(*n, error);
        fields::visit(record, nested);
    }

private:
    // The value of `key`; nothing when it is absent, null, or an earlier field failed.
    std::optional<YAML::Node> present(std::string_view key) {
        if (error) return std::nullopt;
        // The node is const, so looking up a missing key does not insert it. IsDefined has to come
        // first, because asking a missing node for its type throws. Unlike in JSON, the case of
        // the key must match.
        YAML::Node n = node[std::string(key)];
        if (!n.IsDefined() || n.IsNull()) return std::nullopt;
        return n;
    }
    std::optional<YAML::Node> scalarAt(std::string_view key, std::string_view kind) {
        auto n = present(key);
        if (!n) return std::nullopt;
        // The problem is recorded here and nothing returned, so the calling overload does not
        // report it again.
        if (!n->IsScalar()) {
            fail(*n, key, kind);
            return std::nullopt;
        }
        return n;
    }
    void fail(const YAML::Node& n, std::string_view key, std::string_view kind) {
        // Marks count lines from zero. For a list the mark may be that of the bad item, not of the
        // key.
        if (!error)
            error = base::errorf("yaml: line {}: cannot read {} as {}", n.Mark().line + 1, base::quoted(key), kind);
    }

    const YAML::Node& node;
    std::optional<base::Error>& error;
};

}  // namespace

std::string MarshalYAML(const ClientConfig& config) {
    std::string out;
    Writer writer(out, 0);
    fields::visit(config, writer);
    return out;
}

base::Result<ClientConfig> ParseYAML(std::string_view text) {
    if (text.size() > kMaxTextSize) return base::errorf("yaml: configuration larger than {} bytes", kMaxTextSize);
    YAML::Node root;
    try {
        // Load throws on malformed text; the exception is turned into an error result here.
        root = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
        return base::errorf("yaml: line {}: {}", e.mark.line + 1, e.msg);
    }
    ClientConfig config;
    // An empty text, or one with nothing but comments, gives a null root and so the defaults.
    if (!root || root.IsNull()) return config;
    if (!root.IsMap()) return base::errorf("yaml: line {}: the configuration is not a mapping", root.Mark().line + 1);
    std::optional<base::Error> error;
    Reader reader(root, error);
    fields::visit(config, reader);
    // The visit cannot stop early, so the error is looked at once it is over.
    if (error) return *error;
    return config;
}

}  // namespace fernway::config
