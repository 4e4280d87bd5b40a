// The framework's own small value types: a UTF-16 string with an inline buffer, growable
// arrays of pointers and of fixed-size elements, and plain rectangles and pairs.
//
// Invariants:
// - A CStdString's text pointer is never null and its text is always zero-terminated;
//   text of at most kInlineChars characters lives in the inline buffer, longer text in a
//   heap block the string owns.
// - An index outside the valid range never reads or writes outside the storage: getters
//   answer a neutral value (0, null, the empty string) and setters change nothing.
// - The arrays never own what their pointers point at.
//
// Not synchronised: used on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"
#include "platform/text/format.h"
#include "platform/threads/msgqueue.h"

// A plain rectangle; an inverted one is not corrected.
struct UIRect : RECT {
    UIRect() : RECT{0, 0, 0, 0} {}
    UIRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
    UIRect(const RECT& rc) : RECT(rc) {}  // NOLINT: a RECT is a UIRect

    void Set(LONG l, LONG t, LONG r, LONG b) {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    void Assign(const RECT& rc) { *static_cast<RECT*>(this) = rc; }
    LONG GetWidth() const { return right - left; }
    LONG GetHeight() const { return bottom - top; }
    // Grows to contain `rc` (no emptiness test on either side).
    void Join(const RECT& rc) {
        if (rc.left < left) left = rc.left;
        if (rc.top < top) top = rc.top;
        if (rc.right > right) right = rc.right;
        if (rc.bottom > bottom) bottom = rc.bottom;
    }
};

// A size (cx, cy) or a point (x, y).
struct UISize {
    LONG cx = 0;
    LONG cy = 0;
    UISize() = default;
    UISize(LONG a, LONG b) : cx(a), cy(b) {}
    void Set(LONG a, LONG b) {
        cx = a;
        cy = b;
    }
    void Clear() { cx = cy = 0; }
};

class CStdString {
public:
    // Characters that fit the inline buffer (plus the terminator).
    static constexpr int kInlineChars = 62;
    // The longest result Format writes.
    static constexpr int kFormatChars = 1024;
    // The longest string resource LoadString reads.
    static constexpr int kResourceChars = 255;

    CStdString();
    CStdString(WCHAR ch);                            // NOLINT: one-character string
    CStdString(const WCHAR* text, int length = -1);  // NOLINT
    CStdString(const CStdString& other);
    virtual ~CStdString();

    // The string resource `id` of the resource instance; false (empty string) when missing.
    bool LoadString(UINT id);
    void Assign(const WCHAR* text, int length = -1);
    CStdString& operator=(const CStdString& other);
    CStdString& operator=(const WCHAR* text);
    CStdString& operator=(WCHAR ch);
    void Append(const WCHAR* text);
    CStdString& operator+=(const CStdString& other);
    CStdString& operator+=(const WCHAR* text);
    CStdString operator+(const CStdString& other) const;
    CStdString operator+(const WCHAR* text) const;

    int GetLength() const;
    bool IsEmpty() const { return m_pstr[0] == 0; }
    // 0 outside 0..length-1.
    WCHAR GetAt(int index) const;
    // No change outside 0..length-1.
    void SetAt(int index, WCHAR ch);
    const WCHAR* GetData() const { return m_pstr; }
    operator const WCHAR*() const { return m_pstr; }  // NOLINT
    // Whether the text lives in the inline buffer.
    bool IsInline() const { return m_pstr == m_szBuffer; }

    int Compare(const WCHAR* text) const;
    int CompareNoCase(const WCHAR* text) const;
    bool operator==(const WCHAR* text) const { return Compare(text) == 0; }
    bool operator!=(const WCHAR* text) const { return Compare(text) != 0; }
    void MakeLower();

    int Find(WCHAR ch, int start = 0) const;
    int Find(const WCHAR* text, int start = 0) const;
    int ReverseFind(WCHAR ch) const;
    int FindAtEnd(const WCHAR* text) const;
    CStdString Left(int count) const;
    CStdString Mid(int start, int count = -1) const;
    CStdString Right(int count) const;
    int Replace(const WCHAR* from, const WCHAR* to);
    CStdString TrimLeft(const WCHAR* text = u" ");
    CStdString TrimRight(const WCHAR* text = u" ");
    CStdString Trim(const WCHAR* text = u" ");
    // Replaces every "%{digits}" token by the string resource of that number.
    void ExpandResourceTokens();

    // Expands resource tokens in the format, then formats (at most kFormatChars
    // characters) and assigns the result; answers the number of characters written.
    template <class... Args>
    int Format(const WCHAR* format, const Args&... args) {
        const FormatArg list[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
        return FormatList(format, list, sizeof...(Args));
    }

private:
    int FormatList(const WCHAR* format, const FormatArg* args, size_t count);
    void FreeHeap();

    WCHAR* m_pstr;
    WCHAR m_szBuffer[kInlineChars + 1];
};

inline bool operator==(const CStdString& a, const CStdString& b) {
    return a.Compare(b.GetData()) == 0;
}

// The growth rule both arrays share: the size grows first; when it reaches the capacity
// the capacity doubles (0 becomes 11), so an array always keeps one free slot.
int UIArrayGrownCapacity(int size, int capacity);

class CStdPtrArray {
public:
    explicit CStdPtrArray(int initialCapacity = 0);
    CStdPtrArray(const CStdPtrArray&) = delete;
    CStdPtrArray& operator=(const CStdPtrArray&) = delete;
    virtual ~CStdPtrArray();

    void Empty();
    // Replaces the contents by n null items.
    void Resize(int n);
    bool IsEmpty() const { return m_nCount == 0; }
    int Find(void* item) const;
    // Throws std::bad_alloc (after freeing the old storage) when the storage cannot grow.
    bool Add(void* item);
    bool SetAt(int index, void* item);
    bool Remove(int index);
    int GetSize() const { return m_nCount; }
    int GetCapacity() const { return m_nAllocated; }
    void* GetAt(int index) const;
    void* operator[](int index) const { return GetAt(index); }

private:
    void** m_ppVoid = nullptr;
    int m_nCount = 0;
    int m_nAllocated = 0;
};

class CStdValArray {
public:
    CStdValArray(int elementSize, int initialCapacity = 0);
    CStdValArray(const CStdValArray&) = delete;
    CStdValArray& operator=(const CStdValArray&) = delete;
    virtual ~CStdValArray();

    void Empty() { m_nCount = 0; }
    bool IsEmpty() const { return m_nCount == 0; }
    bool Add(const void* element);
    bool Remove(int index);
    int GetSize() const { return m_nCount; }
    int GetCapacity() const { return m_nAllocated; }
    // Null outside 0..size-1.
    void* GetAt(int index) const;
    void* operator[](int index) const { return GetAt(index); }

private:
    uint8_t* m_pVoid = nullptr;
    int m_iElementSize;
    int m_nCount = 0;
    int m_nAllocated = 0;
};
