/*
 * Expands printf-style format strings over an array of tagged arguments, with one template serving
 * both UTF-16 and byte text. Run copies literal text and hands each '%' to Conversion, which
 * parses the flags, width, precision and size into a Spec, takes the next argument and picks a
 * handler by the conversion letter. A handler checks the argument's recorded kind before using its
 * value; on a mismatch it writes a marker and formatting goes on. Finished fields go through Emit
 * for padding, except floating point, which snprintf pads. A '*' draws on the same argument
 * cursor, so arguments must come in the order the format reads them.
 */
#include "platform/text/format.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>

#include "platform/text/text.h"

namespace {

// Stands in the output where a conversion could not be carried out, so the caller gets the rest of
// the text instead of an error.
constexpr const char kMarker[] = "<?fmt?>";
// Bounds on width and precision, so that a hostile format cannot ask for gigabytes.
constexpr int kMaxField = 65536;

// The size prefix as written in the format. Bits turns it into a bit count for integers; its
// effect on text is kept apart, in Spec's forceNarrow and forceWide.
enum class Size { None, Char, Short, Long, LongLong, Int64, Int32, PtrSize, LongDouble };

// One parsed conversion. A precision of -1 means none was given, which differs from 0: "%d" prints
// a zero value as "0", "%.0d" prints it as nothing. The parser leaves width at 0 or above, having
// turned a negative one into `left`.
struct Spec {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    int width = 0;
    int precision = -1;
    Size size = Size::None;
    bool forceNarrow = false, forceWide = false;  // h / l (or w) on s, c
    char conv = 0;
};

template <class CharT>
class Formatter {
public:
    using Str = std::basic_string<CharT>;
    using View = std::basic_string_view<CharT>;

    Formatter(View fmt, const FormatArg* args, size_t count) : fmt_(fmt), args_(args), count_(count) {}

    // Each round either copies up to the next '%' or steps over one and lets Conversion move `i`
    // past the rest, so the loop always advances. The result is moved out and the argument cursor
    // stays where it ended, so a Formatter serves for a single Run.
    Str Run() {
        size_t i = 0;
        while (i < fmt_.size()) {
            const CharT c = fmt_[i];
            if (c != CharT('%')) {
                const size_t next = fmt_.find(CharT('%'), i);
                const size_t end = next == View::npos ? fmt_.size() : next;
                out_.append(fmt_.substr(i, end - i));
                i = end;
                continue;
            }
            ++i;
            Conversion(i);
        }
        return std::move(out_);
    }

private:
    static constexpr bool kWide = std::is_same_v<CharT, char16_t>;

    // Answers nullptr once the arguments run out, without moving the cursor; callers turn that
    // into a marker. Surplus arguments are ignored.
    const FormatArg* NextArg() { return next_ < count_ ? &args_[next_++] : nullptr; }

    void Marker() {
        for (const char* m = kMarker; *m; ++m) out_.push_back(static_cast<CharT>(*m));
    }

    static bool IsIntKind(const FormatArg* a) {
        return a->kind == FormatArg::Kind::Int || a->kind == FormatArg::Kind::UInt ||
               a->kind == FormatArg::Kind::Char;
    }

    // Reads a '*' argument; false when it is missing or not an integer.
    bool StarArg(int& v) {
        const FormatArg* a = NextArg();
        if (a == nullptr || !IsIntKind(a)) return false;
        const int64_t x = a->kind == FormatArg::Kind::UInt ? static_cast<int64_t>(a->u) : a->i;
        // The clamp is the same on both sides, so the caller can negate a negative width without
        // overflow, and it happens in 64 bits before the narrowing to int.
        v = static_cast<int>(std::max<int64_t>(std::min<int64_t>(x, kMaxField), -kMaxField));
        return true;
    }

    // `i` comes in just after the '%' and goes out after the last character consumed. The parts
    // are read in the fixed order flags, width, precision, size, letter.
    void Conversion(size_t& i) {
        Spec s;
        bool bad = false;
        const size_t n = fmt_.size();
        // Flags.
        for (; i < n; ++i) {
            const CharT c = fmt_[i];
            if (c == CharT('-'))
                s.left = true;
            else if (c == CharT('+'))
                s.plus = true;
            else if (c == CharT(' '))
                s.space = true;
            else if (c == CharT('0'))
                s.zero = true;
            else if (c == CharT('#'))
                s.alt = true;
            else
                break;
        }
        // Width.
        if (i < n && fmt_[i] == CharT('*')) {
            ++i;
            // A missing or non-integer '*' argument only sets `bad`; parsing goes on, so the whole
            // conversion is still consumed and one marker replaces it.
            if (!StarArg(s.width)) bad = true;
            // A negative '*' width means left alignment: "%*d" with -5 and 42 gives "42" and three
            // spaces.
            if (s.width < 0) {
                s.left = true;
                s.width = -s.width;
            }
        } else {
            while (i < n && fmt_[i] >= CharT('0') && fmt_[i] <= CharT('9')) {
                // Clamping at every digit keeps the product small (at most 65536 * 10 + 9), so a
                // long run of digits cannot overflow the int, and the loop still consumes all of
                // them.
                s.width = std::min(kMaxField, s.width * 10 + static_cast<int>(fmt_[i] - CharT('0')));
                ++i;
            }
        }
        // Precision.
        if (i < n && fmt_[i] == CharT('.')) {
            ++i;
            // A bare '.' counts as precision 0, while a negative '*' precision is put back to -1,
            // as if none had been written.
            s.precision = 0;
            if (i < n && fmt_[i] == CharT('*')) {
                ++i;
                if (!StarArg(s.precision)) bad = true;
                if (s.precision < 0) s.precision = -1;
            } else {
                while (i < n && fmt_[i] >= CharT('0') && fmt_[i] <= CharT('9')) {
                    s.precision =
                        std::min(kMaxField, s.precision * 10 + static_cast<int>(fmt_[i] - CharT('0')));
                    ++i;
                }
            }
        }
        // Size.
        auto at = [&](size_t k) -> CharT { return k < n ? fmt_[k] : CharT(0); };
        // at() answers 0 past the end, so the lookahead needs no bounds checks of its own. In
        // "%I6d" the "64" test fails, 'I' alone is taken as the size, and the '6' is then refused
        // as a conversion letter.
        if (at(i) == CharT('h')) {
            s.size = Size::Short;
            s.forceNarrow = true;
            ++i;
            if (at(i) == CharT('h')) {
                s.size = Size::Char;
                ++i;
            }
        } else if (at(i) == CharT('l')) {
            s.size = Size::Long;
            s.forceWide = true;
            ++i;
            if (at(i) == CharT('l')) {
                s.size = Size::LongLong;
                // "ll" is purely an integer size, so the wide-text request set by the first 'l' is
                // withdrawn.
                s.forceWide = false;
                ++i;
            }
        } else if (at(i) == CharT('w')) {
            s.forceWide = true;
            ++i;
        } else if (at(i) == CharT('L')) {
            s.size = Size::LongDouble;
            ++i;
        } else if (at(i) == CharT('I')) {
            if (at(i + 1) == CharT('6') && at(i + 2) == CharT('4')) {
                s.size = Size::Int64;
                i += 3;
            } else if (at(i + 1) == CharT('3') && at(i + 2) == CharT('2')) {
                s.size = Size::Int32;
                i += 3;
            } else {
                s.size = Size::PtrSize;
                ++i;
            }
        } else if (at(i) == CharT('z') || at(i) == CharT('t') || at(i) == CharT('j')) {
            s.size = Size::PtrSize;
            ++i;
        }
        // "100%" ends here and gives "100" followed by the marker.
        if (i >= n) {
            Marker();  // the format ends inside a conversion
            return;
        }
        const CharT conv = fmt_[i++];
        // Codes outside ASCII become '?', which the switch below refuses; narrowing them directly
        // could turn a wide character into a valid conversion letter.
        s.conv = (conv > 0 && conv < 0x80) ? static_cast<char>(conv) : '?';
        if (s.conv == '%') {
            out_.push_back(CharT('%'));
            return;
        }
        // The letter is checked before an argument is taken, so an unknown one leaves the argument
        // for the next conversion: "%q %d" with 5 gives the marker, a space and "5".
        switch (s.conv) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
            case 's':
            case 'S':
            case 'c':
            case 'C':
            case 'p':
            case 'Z':
                break;
            default:
                // Unknown conversions (and %n, which writes through a pointer) are refused.
                Marker();
                return;
        }
        // The argument is taken even when `bad` is set, so that the conversions after a failed '*'
        // still line up with their own arguments.
        const FormatArg* a = NextArg();
        if (a == nullptr || bad) {
            Marker();
            return;
        }
        switch (s.conv) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                Integer(s, *a);
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                Floating(s, *a);
                break;
            case 's':
            case 'S':
            case 'Z':
                String(s, *a);
                break;
            case 'c':
            case 'C':
                Character(s, *a);
                break;
            case 'p':
                Pointer(s, *a);
                break;
        }
    }

    // Width padding around a finished field.
    void Emit(const Str& body, const Spec& s, bool zeroPadAllowed, size_t signPrefixLen = 0) {
        // A field at or over the width goes out whole; width never cuts. Left alignment wins over
        // the zero flag. With zero padding the first signPrefixLen characters stay in front of the
        // zeros: "%05d" with -42 has the body "-42" and a pad of 2, and gives "-0042".
        const size_t w = static_cast<size_t>(s.width);
        if (body.size() >= w) {
            out_.append(body);
            return;
        }
        const size_t pad = w - body.size();
        if (s.left) {
            out_.append(body);
            out_.append(pad, CharT(' '));
        } else if (s.zero && zeroPadAllowed) {
            out_.append(body, 0, signPrefixLen);
            out_.append(pad, CharT('0'));
            out_.append(body, signPrefixLen, Str::npos);
        } else {
            out_.append(pad, CharT(' '));
            out_.append(body);
        }
    }

    // Long is 32 bits here, as on Windows, whatever the host's own long is; a full 64-bit value
    // needs "ll", "I64" or one of the pointer-size prefixes. With 'L' the argument's own width is
    // used.
    static int Bits(Size sz, int argBits) {
        switch (sz) {
            case Size::Char:
                return 8;
            case Size::Short:
                return 16;
            case Size::None:
            case Size::Long:
            case Size::Int32:
                return 32;
            case Size::LongLong:
            case Size::Int64:
            case Size::PtrSize:
                return 64;
            case Size::LongDouble:
                return argBits;
        }
        return 32;
    }

    // Works on an unsigned magnitude and a separate sign, then joins prefix and digits. Pointers
    // are accepted as plain numbers; floating-point and text arguments give the marker.
    void Integer(const Spec& s, const FormatArg& a) {
        uint64_t raw;
        switch (a.kind) {
            case FormatArg::Kind::Int:
            case FormatArg::Kind::Char:
                raw = static_cast<uint64_t>(a.i);
                break;
            case FormatArg::Kind::UInt:
                raw = a.u;
                break;
            case FormatArg::Kind::Pointer:
                raw = reinterpret_cast<uintptr_t>(a.p);
                break;
            default:
                Marker();
                return;
        }
        // The size in the format decides how many bits are read, as on the original
        // run time (a 64-bit value under %d shows its low 32 bits).
        const int bits = Bits(s.size, a.bits);
        // 64 bits is a case of its own because shifting a 64-bit value by 64 is undefined.
        const uint64_t mask = bits == 64 ? ~0ULL : ((1ULL << bits) - 1);
        uint64_t mag = raw & mask;
        bool neg = false;
        const bool isSigned = s.conv == 'd' || s.conv == 'i';
        // The top bit of the chosen width is the sign. "%hd" with 65535 keeps 0xFFFF, finds bit 15
        // set, and negates within the mask to 1, printing "-1"; "%hu" prints 65535.
        if (isSigned && bits < 64 && (mag >> (bits - 1)) & 1) {
            neg = true;
            mag = ((~mag) & mask) + 1;
        } else if (isSigned && bits == 64 && static_cast<int64_t>(mag) < 0) {
            neg = true;
            mag = ~mag + 1;  // well defined for INT64_MIN as unsigned arithmetic
        }
        const unsigned base = (s.conv == 'x' || s.conv == 'X') ? 16 : s.conv == 'o' ? 8 : 10;
        const char* digitsTab = s.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        // Only significant digits go in here, lowest first; 64 bits in octal need 22 of them.
        // Precision zeros are added to `digits`, so a large precision cannot overrun this buffer.
        // A value of 0 leaves len at 0.
        char tmp[72];
        int len = 0;
        for (uint64_t v = mag; v != 0; v /= base) tmp[len++] = digitsTab[v % base];
        Str digits;
        // Precision is a minimum digit count: "%.5d" with 42 puts three zeros before the two
        // digits. A zero value under precision 0 leaves `digits` empty.
        if (s.precision >= 0) {
            const int want = std::max(s.precision, len);
            digits.assign(static_cast<size_t>(want - len), CharT('0'));
        } else if (len == 0) {
            digits.push_back(CharT('0'));
        }
        for (int k = len - 1; k >= 0; --k) digits.push_back(static_cast<CharT>(tmp[k]));
        // The alternate octal form needs one leading zero, so none is added where precision
        // already supplied it; an empty field from "%#.0o" with 0 becomes "0".
        if (s.alt && base == 8 && (digits.empty() || digits[0] != CharT('0')))
            digits.insert(digits.begin(), CharT('0'));
        Str prefix;
        if (isSigned) {
            if (neg)
                prefix.push_back(CharT('-'));
            else if (s.plus)
                prefix.push_back(CharT('+'));
            else if (s.space)
                prefix.push_back(CharT(' '));
        }
        // The conversion letter doubles as the prefix letter, giving "0x" or "0X"; a zero value
        // gets no prefix.
        if (s.alt && base == 16 && mag != 0) {
            prefix.push_back(CharT('0'));
            prefix.push_back(static_cast<CharT>(s.conv));
        }
        const size_t plen = prefix.size();
        prefix.append(digits);
        // An explicit precision turns zero padding off. Without one the zeros go after the prefix:
        // "%#06x" with 255 gives "0x00ff".
        Emit(prefix, s, s.precision < 0, plen);
    }

    // Rebuilds a narrow format from the parsed flags and lets snprintf do the number, sign and
    // padding. Width and precision are passed through '*', so `spec` needs at most 11 bytes with
    // its NUL.
    void Floating(const Spec& s, const FormatArg& a) {
        if (a.kind != FormatArg::Kind::Double) {
            Marker();
            return;
        }
        char spec[32];
        char* p = spec;
        *p++ = '%';
        if (s.left) *p++ = '-';
        if (s.plus) *p++ = '+';
        if (s.space) *p++ = ' ';
        if (s.zero) *p++ = '0';
        if (s.alt) *p++ = '#';
        *p++ = '*';
        *p++ = '.';
        *p++ = '*';
        *p++ = s.conv;
        *p = 0;
        const int prec = s.precision < 0 ? 6 : s.precision;
        // Always '.' as the decimal point, whatever locale the process has set.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        // uselocale changes the calling thread only. If the "C" locale could not be created,
        // `previous` is null and the thread's locale is left alone.
        const locale_t previous =
            cLocale != static_cast<locale_t>(nullptr) ? uselocale(cLocale) : static_cast<locale_t>(nullptr);
        // Puts the thread's locale back on every way out, including the early return below; it has
        // to be declared before the first snprintf.
        struct Restore {
            locale_t prev;
            ~Restore() {
                if (prev != static_cast<locale_t>(nullptr)) uselocale(prev);
            }
        } restore{previous};
        char small[128];
        // snprintf answers the length it needed, without the NUL. Up to 127 characters fit; from
        // 128 on, the number is formatted again into a string of the exact size plus one for the
        // NUL, which is then trimmed off.
        int len = std::snprintf(small, sizeof small, spec, s.width, prec, a.d);
        if (len < 0) {
            Marker();
            return;
        }
        std::string text;
        if (static_cast<size_t>(len) < sizeof small) {
            text.assign(small, static_cast<size_t>(len));
        } else {
            text.resize(static_cast<size_t>(len) + 1);
            std::snprintf(text.data(), text.size(), spec, s.width, prec, a.d);
            text.resize(static_cast<size_t>(len));
        }
        for (char c : text) out_.push_back(static_cast<CharT>(static_cast<unsigned char>(c)));
    }

    // Whether the conversion names a wide argument.
    bool WantsWide(const Spec& s) const {
        // An explicit prefix decides first. Otherwise lower-case letters take the output's own
        // width and upper-case ones the other: in VFormatW "%s" wants wide text and "%S" narrow,
        // in VFormatA the reverse. "%hs" is narrow and "%ls" or "%ws" wide in both.
        if (s.forceNarrow) return false;
        if (s.forceWide) return true;
        const bool upper = s.conv == 'S' || s.conv == 'C';
        return kWide ? !upper : upper;
    }

    void String(const Spec& s, const FormatArg& a) {
        if (s.conv == 'Z') {  // counted strings are not passed here
            Marker();
            return;
        }
        const bool wantWide = WantsWide(s);
        Str body;
        // An untyped null pointer prints as "(null)" whichever width is wanted. A non-null untyped
        // pointer falls through to the marker, since nothing tells how its memory is to be read.
        if (a.kind == FormatArg::Kind::Pointer && a.p == nullptr) {
            AppendNull(body, wantWide);
        } else if (a.kind == FormatArg::Kind::NarrowStr && !wantWide) {
            if (a.p == nullptr)
                AppendNull(body, false);
            else
                AppendText(body, NarrowView(a, s.precision), s.precision);
        } else if (a.kind == FormatArg::Kind::WideStr && wantWide) {
            if (a.p == nullptr)
                AppendNull(body, true);
            else
                AppendText(body, WideView(a, s.precision), s.precision);
        } else {
            Marker();  // the argument's width differs from the one the format names
            return;
        }
        Spec t = s;
        Emit(body, t, true);
    }

    void AppendNull(Str& body, bool wide) {
        (void)wide;
        for (const char* m = "(null)"; *m; ++m) body.push_back(static_cast<CharT>(*m));
    }

    static std::string_view NarrowView(const FormatArg& a, int precision) {
        const char* p = static_cast<const char*>(a.p);
        // SIZE_MAX in `len` marks text of unknown length, which is scanned for its NUL. Text with
        // a known length is taken whole, embedded NULs included, and Cut applies the precision
        // later.
        if (a.len != SIZE_MAX) return {p, a.len};
        // With a precision, read no further than it allows (the text need not end in NUL).
        size_t n = 0;
        while ((precision < 0 || n < static_cast<size_t>(precision)) && p[n] != 0) ++n;
        return {p, n};
    }

    static WStringView WideView(const FormatArg& a, int precision) {
        const char16_t* p = static_cast<const char16_t*>(a.p);
        if (a.len != SIZE_MAX) return {p, a.len};
        // The precision is tested before p[n] is read, so an unterminated buffer of exactly
        // `precision` units is not overrun.
        size_t n = 0;
        while ((precision < 0 || n < static_cast<size_t>(precision)) && p[n] != 0) ++n;
        return {p, n};
    }

    // Appends text of either width, converting through the ANSI page when widths differ;
    // the precision counts characters of the output.
    void AppendText(Str& body, std::string_view v, int precision) {
        // Replaces what `body` held, in spite of the name, so callers pass an empty string. The
        // branch is chosen at compile time because the other one would not compile for this CharT.
        if constexpr (kWide) {
            body = AnsiToWide(v);
        } else {
            body.assign(v);
        }
        Cut(body, precision);
    }
    void AppendText(Str& body, WStringView v, int precision) {
        if constexpr (kWide) {
            body.assign(v);
        } else {
            body = WideToAnsi(v);
        }
        Cut(body, precision);
    }
    static void Cut(Str& body, int precision) {
        // A negative precision means no limit. The count is in units of the output type, after
        // conversion.
        if (precision >= 0 && body.size() > static_cast<size_t>(precision))
            body.resize(static_cast<size_t>(precision));
    }

    // Reduces the argument to a one-unit string and lets AppendText convert it if the output has
    // the other width. The precision is not used, hence the -1 in each call.
    void Character(const Spec& s, const FormatArg& a) {
        const bool wantWide = WantsWide(s);
        Str body;
        if (a.kind == FormatArg::Kind::Char) {
            // A character keeps its own width; it is converted when the output differs.
            if (a.bits == 8) {
                const char c = static_cast<char>(a.i);
                AppendText(body, std::string_view(&c, 1), -1);
            } else {
                const char16_t c = static_cast<char16_t>(a.i);
                AppendText(body, WStringView(&c, 1), -1);
            }
        } else if (a.kind == FormatArg::Kind::Int || a.kind == FormatArg::Kind::UInt) {
            // An integer is the character code in the width the conversion names.
            if (wantWide) {
                // Only the low 16 bits are kept, and 8 in the narrow branch below: "%hc" with
                // 0x141 prints the character 0x41, 'A'.
                const char16_t c = static_cast<char16_t>(a.u & 0xFFFF);
                AppendText(body, WStringView(&c, 1), -1);
            } else {
                const char c = static_cast<char>(a.u & 0xFF);
                AppendText(body, std::string_view(&c, 1), -1);
            }
        } else {
            Marker();
            return;
        }
        Emit(body, s, true);
    }

    // Accepts pointers, text pointers (printing the address, not the text) and integers.
    void Pointer(const Spec& s, const FormatArg& a) {
        uint64_t v;
        switch (a.kind) {
            case FormatArg::Kind::Pointer:
            case FormatArg::Kind::NarrowStr:
            case FormatArg::Kind::WideStr:
                v = reinterpret_cast<uintptr_t>(a.p);
                break;
            case FormatArg::Kind::Int:
            case FormatArg::Kind::UInt:
                v = a.u;
                break;
            default:
                Marker();
                return;
        }
        // Upper-case hex digits at pointer width, no "0x".
        constexpr int digits = static_cast<int>(sizeof(void*) * 2);
        // Starts as all zeros and is filled from the right until the value runs out: with 8-byte
        // pointers 0xBEEF gives "000000000000BEEF".
        Str body(static_cast<size_t>(digits), CharT('0'));
        for (int k = digits - 1; k >= 0 && v != 0; --k, v >>= 4)
            body[static_cast<size_t>(k)] = static_cast<CharT>("0123456789ABCDEF"[v & 0xF]);
        Spec t = s;
        // Zero padding is refused, so with 8-byte pointers "%020p" gets four spaces in front of
        // its 16 digits.
        Emit(body, t, false);
    }

    // The format and the arguments are borrowed, not copied, so both must outlive the call to Run.
    View fmt_;
    const FormatArg* args_;
    size_t count_;
    // Index of the next unread argument, shared by '*' and the conversions: "%*d" uses up two.
    size_t next_ = 0;
    Str out_;
};

}  // namespace

// A maxChars of 0 means no limit. Otherwise it counts UTF-16 units and is applied once the whole
// text has been built, so it bounds the result and not the work done.
WString VFormatW(WStringView fmt, const FormatArg* args, size_t count, size_t maxChars) {
    WString out = Formatter<char16_t>(fmt, args, count).Run();
    if (maxChars != 0 && out.size() > maxChars) {
        // The result can end one unit short of the limit: "ab" followed by a surrogate pair, cut
        // to 3, would end in the pair's first half, which is dropped to leave "ab".
        out.resize(maxChars);
        // Never leave half of a surrogate pair at the cut.
        if (!out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF) out.pop_back();
    }
    return out;
}

// The byte counterpart of VFormatW: maxChars counts chars, and 0 again means no limit.
std::string VFormatA(std::string_view fmt, const FormatArg* args, size_t count, size_t maxChars) {
    std::string out = Formatter<char>(fmt, args, count).Run();
    if (maxChars != 0 && out.size() > maxChars) out.resize(maxChars);
    return out;
}
