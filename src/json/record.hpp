// Records described once. A record's table lists its fields (key, member,
// codec, whether the key may be absent) in the order they are written; the
// same table reads the record back with keys in any order, unknown keys
// skipped, and a duplicate or missing key reported by name.
//
//   struct Entry { std::string path; uint64_t size = 0; std::optional<std::string> note; };
//   constexpr auto kEntry = json::record<Entry>("struct Entry",
//       json::field("path", &Entry::path),
//       json::field("size", &Entry::size),
//       json::field("note", &Entry::note, json::may_be_absent));  // null or absent: no note
//   json::to_text(entry, kEntry);          // {"path":"…","size":1,"note":null}
//   kEntry.read(value, entry);             // Result<void>
//
// Codecs follow the member's type (u64, i64, f64, bool, string, string view,
// optional → null, vector → array); a nested record or a custom codec is
// given as the field's third argument (json::array_of(kEntry), say).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tw::json {

// What a reader hands down to every codec: nothing, or what a custom codec
// needs (where a streamed tree goes, say).
struct NoContext {};

// ---- codecs --------------------------------------------------------------

struct U64Codec {
    void write(Writer& w, uint64_t v) const { w.uint(v); }
    template <class Ctx>
    Result<void> read(od::value v, uint64_t& out, const Ctx&) const {
        return assign(read_u64(v), out);
    }
};

struct I64Codec {
    void write(Writer& w, int64_t v) const { w.sint(v); }
    template <class Ctx>
    Result<void> read(od::value v, int64_t& out, const Ctx&) const {
        return assign(read_i64(v), out);
    }
};

// Numbers that are only read (the writer has no floating-point form).
struct F64Codec {
    template <class Ctx>
    Result<void> read(od::value v, double& out, const Ctx&) const {
        return assign(read_f64(v), out);
    }
};

struct BoolCodec {
    void write(Writer& w, bool v) const { w.boolean(v); }
    template <class Ctx>
    Result<void> read(od::value v, bool& out, const Ctx&) const {
        return assign(read_bool(v), out);
    }
};

// Strings, owned or viewed; a view stays valid while its document lives.
struct TextCodec {
    void write(Writer& w, std::string_view s) const { w.string(s); }
    template <class Ctx>
    Result<void> read(od::value v, std::string& out, const Ctx&) const {
        auto s = read_string_view(v);
        if (!s) return std::move(s).take_error();
        out.assign(*s);  // reuses the member's storage
        return {};
    }
    template <class Ctx>
    Result<void> read(od::value v, std::string_view& out, const Ctx&) const {
        return assign(read_string_view(v), out);
    }
};

// null for no value.
template <class Inner>
struct NullableCodec {
    Inner inner;

    template <class M>
    void write(Writer& w, const std::optional<M>& v) const {
        if (v)
            inner.write(w, *v);
        else
            w.null();
    }
    template <class M, class Ctx>
    Result<void> read(od::value v, std::optional<M>& out, const Ctx& ctx) const {
        bool is_null = false;
        if (auto e = v.is_null().get(is_null)) return fail(syntax_error(e));
        if (is_null) {
            out.reset();
            return {};
        }
        M value{};
        if (auto r = inner.read(v, value, ctx); !r) return r;
        out = std::move(value);
        return {};
    }
};

template <class Element>
struct ArrayCodec {
    Element element;

    template <class M>
    void write(Writer& w, const std::vector<M>& items) const {
        w.begin_array();
        for (const M& item : items) element.write(w, item);
        w.end_array();
    }
    template <class M, class Ctx>
    Result<void> read(od::value v, std::vector<M>& out, const Ctx& ctx) const {
        return for_each_element(v, "a sequence", [&](od::value item) -> Result<void> {
            out.emplace_back();
            return element.read(item, out.back(), ctx);
        });
    }
};

// An array kept as its compact JSON text, whatever it holds.
struct RawArrayCodec {
    void write(Writer& w, std::string_view json) const { w.raw(json); }
    template <class Ctx>
    Result<void> read(od::value v, std::string& out, const Ctx&) const {
        return assign(read_raw_array(v), out);
    }
};
inline constexpr RawArrayCodec raw_array{};

template <class Element>
constexpr ArrayCodec<Element> array_of(Element element) {
    return {element};
}

template <class>
inline constexpr bool kAlwaysFalse = false;

// The codec that a member's type implies.
template <class M>
constexpr auto codec_for() {
    if constexpr (std::is_same_v<M, uint64_t>)
        return U64Codec{};
    else if constexpr (std::is_same_v<M, int64_t>)
        return I64Codec{};
    else if constexpr (std::is_same_v<M, double>)
        return F64Codec{};
    else if constexpr (std::is_same_v<M, bool>)
        return BoolCodec{};
    else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::string_view>)
        return TextCodec{};
    else if constexpr (requires { typename M::value_type; } &&
                       std::is_same_v<M, std::optional<typename M::value_type>>)
        return NullableCodec<decltype(codec_for<typename M::value_type>())>{};
    else if constexpr (requires { typename M::value_type; } &&
                       std::is_same_v<M, std::vector<typename M::value_type>>)
        return ArrayCodec<decltype(codec_for<typename M::value_type>())>{};
    else
        static_assert(kAlwaysFalse<M>, "give the codec of this member (a nested record's table, say)");
}

// ---- fields --------------------------------------------------------------

enum class Presence { required, may_be_absent, absent_when_empty };
// The key may be missing when read; the member then keeps its default.
inline constexpr Presence may_be_absent = Presence::may_be_absent;
// The same, and the key is written only when the member (a number or a
// string) differs from its type's empty value: a field added later leaves the text of records that
// do not use it as it was.
inline constexpr Presence absent_when_empty = Presence::absent_when_empty;

// Whether the writer leaves field `f` of this value out.
template <class F, class M>
bool left_out(const F& f, const M& member) {
    if constexpr (std::is_arithmetic_v<M> || std::is_same_v<M, std::string>)
        return f.presence == Presence::absent_when_empty && member == M{};
    else
        return false;
}

template <class T, class M, class Codec>
struct Field {
    std::string_view key;
    M T::*member;
    Codec codec;
    Presence presence;
};

// A field whose value the record's caller writes and reads itself (a
// streamed tree's children); only its key is the table's. A record has at
// most one; the fields after it are written by write_fields_after.
struct CallerField {
    std::string_view key;
};

template <class T, class M>
constexpr auto field(std::string_view key, M T::*member, Presence presence = Presence::required) {
    using Codec = decltype(codec_for<M>());
    return Field<T, M, Codec>{key, member, Codec{}, presence};
}

template <class T, class M, class Codec>
constexpr auto field(std::string_view key, M T::*member, Codec codec,
                     Presence presence = Presence::required) {
    return Field<T, M, Codec>{key, member, codec, presence};
}

constexpr CallerField caller_field(std::string_view key) { return {key}; }

// ---- records ---------------------------------------------------------------

template <class T, class... Fields>
class Record {
public:
    static constexpr size_t kSize = sizeof...(Fields);
    // Which keys a reading has met.
    using Seen = std::bitset<kSize>;

    constexpr Record(std::string_view name, Fields... fields) : name_(name), fields_(fields...) {
        static_assert(kSize > 0);
    }

    // "struct Name": what a reader expected when it finds something else.
    constexpr std::string_view name() const { return name_; }

    void write(Writer& w, const T& value) const {
        w.begin_object();
        write_fields(w, value);
        w.end_object();
    }

    // The fields without the braces, up to a caller field, which gets its
    // key only.
    void write_fields(Writer& w, const T& value) const {
        each([&]<size_t I>() {
            const auto& f = std::get<I>(fields_);
            if constexpr (is_caller<I>()) {
                w.key(f.key);
                return true;
            } else {
                if (left_out(f, value.*f.member)) return false;
                w.key(f.key);
                f.codec.write(w, value.*f.member);
                return false;
            }
        });
    }

    // The fields after the caller field, once the caller has written its
    // value.
    void write_fields_after(Writer& w, const T& value) const {
        each([&]<size_t I>() {
            if constexpr (I > caller_index()) {
                const auto& f = std::get<I>(fields_);
                if (left_out(f, value.*f.member)) return false;
                w.key(f.key);
                f.codec.write(w, value.*f.member);
            }
            return false;
        });
    }

    template <class Ctx = NoContext>
    Result<void> read(od::value v, T& out, const Ctx& ctx = {}) const {
        static_assert(!has_caller_field(), "a record with a caller field is read field by field");
        Seen seen;
        auto r = for_each_field(v, name_, [&](std::string_view key, od::value fv) -> Result<void> {
            auto taken = read_field(key, fv, out, seen, ctx);
            if (!taken) return std::move(taken).take_error();
            return {};
        });
        if (!r) return r;
        return check_complete(seen);
    }

    // Reads the member under `key` (nothing for a key the table lacks).
    // True when the key is the caller field's: its value is the caller's to
    // read.
    template <class Ctx = NoContext>
    Result<bool> read_field(std::string_view key, od::value v, T& out, Seen& seen,
                            const Ctx& ctx = {}) const {
        Result<bool> result = false;
        each([&]<size_t I>() {
            const auto& f = std::get<I>(fields_);
            if (key != f.key) return false;
            if (seen[I]) {
                result = fail(duplicate_field(key));
                return true;
            }
            seen[I] = true;
            if constexpr (is_caller<I>()) {
                result = true;
            } else if (auto r = f.codec.read(v, out.*f.member, ctx); !r) {
                result = std::move(r).take_error();
            }
            return true;
        });
        return result;
    }

    // "missing field `k`" for the first declared key not met that must be
    // there.
    Result<void> check_complete(const Seen& seen) const {
        Result<void> result;
        each([&]<size_t I>() {
            const auto& f = std::get<I>(fields_);
            if (seen[I]) return false;
            if constexpr (!is_caller<I>()) {
                if (f.presence != Presence::required) return false;
            }
            result = fail(missing_field(f.key));
            return true;
        });
        return result;
    }

private:
    template <size_t I>
    static constexpr bool is_caller() {
        return std::is_same_v<std::tuple_element_t<I, std::tuple<Fields...>>, CallerField>;
    }
    static constexpr bool has_caller_field() { return (std::is_same_v<Fields, CallerField> || ...); }
    static_assert((size_t{std::is_same_v<Fields, CallerField>} + ...) <= 1, "at most one caller field");
    // The caller field's place; kSize when there is none.
    static constexpr size_t caller_index() {
        constexpr bool caller[] = {std::is_same_v<Fields, CallerField>...};
        for (size_t i = 0; i < kSize; ++i)
            if (caller[i]) return i;
        return kSize;
    }

    // Calls visit<I>() for each field in order until one answers true.
    template <class Visit>
    void each(Visit&& visit) const {
        [&]<size_t... I>(std::index_sequence<I...>) { (visit.template operator()<I>() || ...); }
        (std::index_sequence_for<Fields...>{});
    }

    std::string_view name_;
    std::tuple<Fields...> fields_;
};

template <class T, class... Fields>
constexpr Record<T, Fields...> record(std::string_view name, Fields... fields) {
    return Record<T, Fields...>(name, fields...);
}

// The value as JSON text.
template <class T, class Codec>
std::string to_text(const T& value, const Codec& codec, Style style = Style::compact) {
    std::string out;
    Writer w(out, style);
    codec.write(w, value);
    return out;
}

}  // namespace tw::json
