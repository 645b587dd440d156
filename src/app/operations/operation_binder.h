// Binds operations the page calls by name to C++ functions. An operation's argument count and the
// check of each argument come from the bound function's parameter types, so a table entry cannot
// drift from the function it calls:
//   std::string, std::string_view  a string
//   bool                           a boolean
//   an integer or a duration       a non-negative integer (a duration counts its own ticks)
//   std::vector<std::string>       a list of strings
//   std::optional<T>               null or what T takes
//   JsonObject                     an object
//   json                           anything
// The answer is null for void and for a successful base::Status, the value of a base::Result,
// toJson(value) where the value's type has one, or the value as JSON. Each operation also states
// the kind of every argument and of its answer, which the page's typed bridge is checked against.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/text.h"

namespace fernway::app {

// An argument that must be a JSON object; a plain json parameter takes any value.
struct JsonObject {
    const nlohmann::json& value;
};

// What an argument must be, as its parameter type decides.
enum class ValueKind { String, Boolean, Integer, Duration, Strings, Object, Json };

struct ArgumentKind {
    ValueKind value;
    bool optional = false;  // null is taken too
    friend constexpr bool operator==(ArgumentKind, ArgumentKind) = default;
};

// What the answer is: None is always null, Json any JSON value.
enum class ResultKind { None, Boolean, String, Integer, Json };

constexpr std::string_view kindName(ValueKind kind) {
    switch (kind) {
        case ValueKind::String: return "string";
        case ValueKind::Boolean: return "boolean";
        case ValueKind::Integer: return "integer";
        case ValueKind::Duration: return "duration";
        case ValueKind::Strings: return "strings";
        case ValueKind::Object: return "object";
        case ValueKind::Json: return "json";
    }
    return "json";
}

constexpr std::string_view kindName(ResultKind kind) {
    switch (kind) {
        case ResultKind::None: return "none";
        case ResultKind::Boolean: return "boolean";
        case ResultKind::String: return "string";
        case ResultKind::Integer: return "integer";
        case ResultKind::Json: return "json";
    }
    return "json";
}

template <class Target>
struct Operation {
    std::string_view name;
    std::size_t arity;
    std::span<const ArgumentKind> arguments;
    ResultKind result;
    base::Result<nlohmann::json> (*run)(Target& target, const nlohmann::json& args);
};

namespace binding {

using json = nlohmann::json;

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

template <class T>
inline constexpr bool isDuration = false;
template <class Rep, class Period>
inline constexpr bool isDuration<std::chrono::duration<Rep, Period>> = true;

template <class T>
inline constexpr bool isTextList = std::is_same_v<T, std::vector<std::string>>;

template <class T>
inline constexpr bool isResult = false;
template <class T>
inline constexpr bool isResult<base::Result<T>> = true;

template <class T>
struct ResultValue;
template <class T>
struct ResultValue<base::Result<T>> {
    using type = T;
};

inline const char* kindOf(const json& value) {
    return value.is_string()    ? "a string"
         : value.is_boolean()   ? "a boolean"
         : value.is_number()    ? "a number"
         : value.is_object()    ? "an object"
         : value.is_array()     ? "an array"
                                : "null";
}

inline base::Error wrongType(std::size_t index, const char* expected, const json& value) {
    return base::errorf("argument {} must be {}, not {}", index + 1, expected, kindOf(value));
}

template <class T>
bool holdsNonNegative(const json& value) {
    if (value.is_number_unsigned()) return std::in_range<T>(value.get<std::uint64_t>());
    return value.is_number_integer() && value.get<std::int64_t>() >= 0 && std::in_range<T>(value.get<std::int64_t>());
}

// The argument at `index` (from 0) as a T, or the error saying what it must be.
template <class T>
base::Result<T> decode(const json& value, std::size_t index) {
    if constexpr (isOptional<T>) {
        if (value.is_null()) return T();
        auto inner = decode<typename T::value_type>(value, index);
        if (!inner) return inner.error();
        return T(std::move(*inner));
    } else if constexpr (isDuration<T>) {
        auto ticks = decode<typename T::rep>(value, index);
        if (!ticks) return ticks.error();
        return T(*ticks);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        if (!value.is_string()) return wrongType(index, "a string", value);
        return T(value.get_ref<const std::string&>());
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) return wrongType(index, "a boolean", value);
        return value.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!holdsNonNegative<T>(value)) return wrongType(index, "a non-negative integer", value);
        return value.get<T>();
    } else if constexpr (isTextList<T>) {
        const bool texts = value.is_array() && std::ranges::all_of(value, [](const json& item) { return item.is_string(); });
        if (!texts) return base::errorf("argument {} must be a list of strings", index + 1);
        return value.get<T>();
    } else if constexpr (std::is_same_v<T, JsonObject>) {
        if (!value.is_object()) return wrongType(index, "an object", value);
        return JsonObject{value};
    } else {
        static_assert(std::is_same_v<T, json>, "this parameter type has no JSON argument kind");
        return value;
    }
}

template <class T>
constexpr ArgumentKind argumentKind() {
    if constexpr (isOptional<T>) {
        static_assert(!isOptional<typename T::value_type>, "an optional of an optional takes nothing more");
        return {argumentKind<typename T::value_type>().value, true};
    } else if constexpr (isDuration<T>) {
        return {ValueKind::Duration};
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        return {ValueKind::String};
    } else if constexpr (std::is_same_v<T, bool>) {
        return {ValueKind::Boolean};
    } else if constexpr (std::is_integral_v<T>) {
        return {ValueKind::Integer};
    } else if constexpr (isTextList<T>) {
        return {ValueKind::Strings};
    } else if constexpr (std::is_same_v<T, JsonObject>) {
        return {ValueKind::Object};
    } else {
        return {ValueKind::Json};
    }
}

// The kind of what encode() makes of an R.
template <class R>
constexpr ResultKind resultKind() {
    using Plain = std::remove_cvref_t<R>;
    if constexpr (std::is_void_v<Plain> || std::is_same_v<Plain, base::Status>) {
        return ResultKind::None;
    } else if constexpr (isResult<Plain>) {
        return resultKind<typename ResultValue<Plain>::type>();
    } else if constexpr (std::is_same_v<Plain, json> || requires(const Plain& value) { toJson(value); }) {
        return ResultKind::Json;
    } else if constexpr (std::is_same_v<Plain, bool>) {
        return ResultKind::Boolean;
    } else if constexpr (std::is_same_v<Plain, std::string> || std::is_same_v<Plain, std::string_view> ||
                         std::is_same_v<std::decay_t<Plain>, const char*>) {
        return ResultKind::String;
    } else if constexpr (std::is_integral_v<Plain>) {
        return ResultKind::Integer;
    } else {
        static_assert(!std::is_arithmetic_v<Plain> && !isDuration<Plain>, "this result type has no answer kind");
        return ResultKind::Json;
    }
}

template <class R>
base::Result<json> encode(R&& result) {
    using Plain = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<Plain, base::Status>) {
        if (!result) return result.error();
        return json(nullptr);
    } else if constexpr (isResult<Plain>) {
        if (!result) return result.error();
        return encode(std::move(*result));
    } else if constexpr (requires { toJson(result); }) {
        return json(toJson(result));
    } else {
        return json(std::forward<R>(result));
    }
}

// The parameter list of a function, a member function or a captureless lambda.
template <class F>
struct Signature;
template <class R, class... P>
struct Signature<R (*)(P...)> {
    using Params = std::tuple<P...>;
};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...)> : Signature<R (*)(P...)> {};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...) const> : Signature<R (*)(P...)> {};
template <class F>
    requires std::is_class_v<F>
struct Signature<F> : Signature<decltype(&F::operator())> {};

// A function that is not a member receives the target when its first parameter asks for it.
template <class Target, class Params>
struct AfterTarget {
    static constexpr bool takesTarget = false;
    using Rest = Params;
};
template <class Target, class... P>
struct AfterTarget<Target, std::tuple<Target&, P...>> {
    static constexpr bool takesTarget = true;
    using Rest = std::tuple<P...>;
};

template <class Params>
struct Decoded;
template <class... P>
struct Decoded<std::tuple<P...>> {
    using type = std::tuple<std::remove_cvref_t<P>...>;
};

// F called on the target, on what the accessor Via returns from the target, or on its own.
template <class Target, auto F, auto... Via>
struct Binding {
    static_assert(sizeof...(Via) <= 1, "at most one accessor");
    static constexpr bool member = std::is_member_function_pointer_v<decltype(F)>;
    using Params = typename Signature<decltype(F)>::Params;
    using Free = AfterTarget<Target, Params>;
    using Args = typename Decoded<std::conditional_t<member, Params, typename Free::Rest>>::type;

    static constexpr auto arguments = []<class... A>(std::type_identity<std::tuple<A...>>) {
        return std::array<ArgumentKind, sizeof...(A)>{argumentKind<A>()...};
    }(std::type_identity<Args>());

    template <class... A>
    static auto call(Target& target, A&&... args) {
        if constexpr (sizeof...(Via) == 1)
            return std::invoke(F, std::invoke(Via..., target), std::forward<A>(args)...);
        else if constexpr (member || Free::takesTarget)
            return std::invoke(F, target, std::forward<A>(args)...);
        else
            return std::invoke(F, std::forward<A>(args)...);
    }
};

// What calling the binding with decoded arguments returns.
template <class B, class Target, class Args>
struct Returned;
template <class B, class Target, class... A>
struct Returned<B, Target, std::tuple<A...>> {
    using type = decltype(B::call(std::declval<Target&>(), std::declval<A>()...));
};

template <class... T>
std::optional<base::Error> firstError(const base::Result<T>&... decoded) {
    std::optional<base::Error> failure;
    (void)((!decoded && (failure = decoded.error(), true)) || ...);  // stops at the first
    return failure;
}

// Checks every argument, reports the first that does not fit, then calls. `args` holds exactly
// as many values as the binding takes.
template <class Target, auto F, auto... Via>
base::Result<json> run(Target& target, const json& args) {
    using B = Binding<Target, F, Via...>;
    using Args = typename B::Args;
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> base::Result<json> {
        std::tuple<base::Result<std::tuple_element_t<I, Args>>...> decoded{
            decode<std::tuple_element_t<I, Args>>(args[I], I)...};
        if (auto failure = firstError(std::get<I>(decoded)...)) return *std::move(failure);
        const auto call = [&] { return B::call(target, std::move(*std::get<I>(decoded))...); };
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            return json(nullptr);
        } else {
            return encode(call());
        }
    }(std::make_index_sequence<std::tuple_size_v<Args>>());
}

}  // namespace binding

// One table entry: bindOperation<App, &App::ShowWindow>("ShowWindow"); with an accessor,
// bindOperation<App, &ServerList::AddServer, &App::servers>("AddServer").
template <class Target, auto F, auto... Via>
constexpr Operation<Target> bindOperation(std::string_view name) {
    using B = binding::Binding<Target, F, Via...>;
    using Returned = typename binding::Returned<B, Target, typename B::Args>::type;
    return {name, B::arguments.size(), B::arguments, binding::resultKind<Returned>(), &binding::run<Target, F, Via...>};
}

// The rows of one target's table: `using Rows = RowsOf<Controller>;`, then
// `Rows::bind<&Controller::Name>("Name")` for each.
template <class Target>
struct RowsOf {
    template <auto F, auto... Via>
    static constexpr Operation<Target> bind(std::string_view name) {
        return bindOperation<Target, F, Via...>(name);
    }
};

// A call's arguments must be an array of exactly the row's length.
inline base::Status checkArguments(std::string_view name, std::size_t arity, const nlohmann::json& args) {
    if (!args.is_array()) return base::errorf("{}: arguments must be an array", name);
    if (args.size() != arity)
        return base::errorf("{}: expects {} argument{}, got {}", name, arity, arity == 1 ? "" : "s", args.size());
    return {};
}

// Finds the operation and checks the arguments' shape and count before it runs.
template <class Target, std::size_t N>
base::Result<nlohmann::json> callOperation(const std::array<Operation<Target>, N>& table, Target& target,
                                           std::string_view name, const nlohmann::json& args) {
    const auto found = std::ranges::find(table, name, &Operation<Target>::name);
    if (found == table.end()) return base::errorf("unknown operation {}", base::quoted(name));
    if (auto checked = checkArguments(name, found->arity, args); !checked) return checked.error();
    return found->run(target, args);
}

}  // namespace fernway::app
