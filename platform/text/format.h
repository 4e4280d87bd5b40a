// One printf-style formatter with the MSVC semantics the client's format strings use.
//
// Wide formats (FormatW): "%s" takes a wide string, "%S" a narrow one; narrow formats
// (FormatA): the other way round. "%hs"/"%ls" force the width. Integers: %d %i %u %x %X %o
// %c with h/l/ll/I64/I32 sizes; %I64d %I64u %I64x; floating %f %e %E %g %G; %p prints
// upper-case hex digits without "0x" at pointer width; %% a percent sign. Flags - + 0 space #,
// width and precision, also as '*'. Each conversion is checked against the argument given
// for it at run time: a mismatch or a missing argument prints a visible marker
// ("<?fmt?>") instead of invoking undefined behaviour. Narrow strings in a wide format are
// taken as code page 936 text, as the client's run time would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/types.h"

struct FormatArg {
    enum class Kind { Int, UInt, Double, NarrowStr, WideStr, Pointer, Char };
    Kind kind;
    union {
        int64_t i;
        uint64_t u;
        double d;
        const void* p;
    };
    size_t len = 0;  // for strings: length in units (SIZE_MAX: NUL-terminated)
    int bits = 32;   // width of the integer the caller passed (8, 16, 32 or 64)

    FormatArg(bool v) : kind(Kind::Int), i(v), bits(32) {}
    FormatArg(char v) : kind(Kind::Char), i(static_cast<unsigned char>(v)), bits(8) {}
    FormatArg(char16_t v) : kind(Kind::Char), i(v), bits(16) {}
    FormatArg(signed char v) : kind(Kind::Int), i(v), bits(8) {}
    FormatArg(unsigned char v) : kind(Kind::UInt), u(v), bits(8) {}
    FormatArg(short v) : kind(Kind::Int), i(v), bits(16) {}
    FormatArg(unsigned short v) : kind(Kind::UInt), u(v), bits(16) {}
    FormatArg(int v) : kind(Kind::Int), i(v), bits(32) {}
    FormatArg(unsigned v) : kind(Kind::UInt), u(v), bits(32) {}
    FormatArg(long v) : kind(Kind::Int), i(v), bits(64) {}
    FormatArg(unsigned long v) : kind(Kind::UInt), u(v), bits(64) {}
    FormatArg(long long v) : kind(Kind::Int), i(v), bits(64) {}
    FormatArg(unsigned long long v) : kind(Kind::UInt), u(v), bits(64) {}
    FormatArg(double v) : kind(Kind::Double), d(v) {}
    FormatArg(float v) : kind(Kind::Double), d(v) {}
    FormatArg(const char* v) : kind(Kind::NarrowStr), p(v), len(SIZE_MAX) {}
    FormatArg(const char16_t* v) : kind(Kind::WideStr), p(v), len(SIZE_MAX) {}
    FormatArg(const std::string& v) : kind(Kind::NarrowStr), p(v.data()), len(v.size()) {}
    FormatArg(const WString& v) : kind(Kind::WideStr), p(v.data()), len(v.size()) {}
    FormatArg(std::string_view v) : kind(Kind::NarrowStr), p(v.data()), len(v.size()) {}
    FormatArg(WStringView v) : kind(Kind::WideStr), p(v.data()), len(v.size()) {}
    FormatArg(std::nullptr_t) : kind(Kind::Pointer), p(nullptr) {}
    template <class T,
              class = std::enable_if_t<std::is_pointer_v<T*> && !std::is_same_v<std::remove_cv_t<T>, char> &&
                                       !std::is_same_v<std::remove_cv_t<T>, char16_t>>>
    FormatArg(T* v) : kind(Kind::Pointer), p(v) {}
    template <class E, class = std::enable_if_t<std::is_enum_v<E>>, class = void>
    FormatArg(E v) : FormatArg(static_cast<std::underlying_type_t<E>>(v)) {}
};

// Formats with an optional cap on the result in characters (0: no cap); a capped result is
// cut at the cap, never past it.
WString VFormatW(WStringView fmt, const FormatArg* args, size_t count, size_t maxChars = 0);
std::string VFormatA(std::string_view fmt, const FormatArg* args, size_t count, size_t maxChars = 0);

template <class... Args>
WString FormatW(WStringView fmt, const Args&... args) {
    const FormatArg list[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
    return VFormatW(fmt, list, sizeof...(Args));
}

template <class... Args>
WString FormatWCapped(size_t maxChars, WStringView fmt, const Args&... args) {
    const FormatArg list[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
    return VFormatW(fmt, list, sizeof...(Args), maxChars);
}

template <class... Args>
std::string FormatA(std::string_view fmt, const Args&... args) {
    const FormatArg list[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
    return VFormatA(fmt, list, sizeof...(Args));
}

template <class... Args>
std::string FormatACapped(size_t maxChars, std::string_view fmt, const Args&... args) {
    const FormatArg list[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
    return VFormatA(fmt, list, sizeof...(Args), maxChars);
}
