/*
 * Stores text and array elements in raw malloc blocks and does the bookkeeping around them.
 * Changes of a string's length mostly go through Assign or Append, which pick the inline buffer or
 * a heap block and drop the old block through FreeHeap. No length is stored, so it is counted from
 * the text whenever it is needed. The search functions yield indexes that the slicing functions
 * take, and Replace and the token expansion are built from both. The two arrays share one growth
 * rule and one reallocation helper, which throws with the old storage already gone, so each array
 * clears its counts before calling it.
 */
#include "ui/core/ui_base.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/resources/resources.h"
#include "platform/text/text.h"
#include "ui/core/ui_manager.h"

namespace {

int TextLength(const WCHAR* text) {
    return text ? static_cast<int>(WStrLen(text)) : 0;
}

// Compares exactly n characters without looking for a terminator, so the caller must ensure that n
// characters remain at `at`. With n = 0 it answers true, which is why searches for an empty text
// succeed.
bool Matches(const WCHAR* at, const WCHAR* text, int n) {
    return std::memcmp(at, text, n * sizeof(WCHAR)) == 0;
}

}  // namespace

// ---- CStdString -----------------------------------------------------------------------

CStdString::CStdString() : m_pstr(m_szBuffer) {
    m_szBuffer[0] = 0;
}

CStdString::CStdString(WCHAR ch) : m_pstr(m_szBuffer) {
    m_szBuffer[0] = ch;
    m_szBuffer[1] = 0;
}

CStdString::CStdString(const WCHAR* text, int length) : m_pstr(m_szBuffer) {
    // Assign measures the current text to detect overlap, so the buffer must already hold a valid
    // empty string.
    m_szBuffer[0] = 0;
    Assign(text, length);
}

CStdString::CStdString(const CStdString& other) : m_pstr(m_szBuffer) {
    m_szBuffer[0] = 0;
    Assign(other.m_pstr);
}

CStdString::~CStdString() {
    FreeHeap();
}

void CStdString::FreeHeap() {
    // Only a block from malloc may be freed, and the pointer comparison is what tells it from the
    // inline buffer. Pointing back to the buffer keeps m_pstr non-null, but the buffer's contents
    // are left as they were, so callers write the new text and terminator themselves.
    if (m_pstr != m_szBuffer) std::free(m_pstr);
    m_pstr = m_szBuffer;
}

bool CStdString::LoadString(UINT id) {
    WCHAR buffer[kResourceChars + 1] = {};
    int n = ::LoadStringW(CUIManager::GetResourceInstance(), id, buffer, kResourceChars + 1);
    // A missing resource assigns null with length 0, which clears whatever text the string held
    // before.
    Assign(n > 0 ? buffer : nullptr, n > 0 ? n : 0);
    return n > 0;
}

void CStdString::Assign(const WCHAR* text, int length) {
    if (!text) text = u"";
    int n = length < 0 ? TextLength(text) : length;
    // The text may point into this string: copy through a temporary when it does.
    if (text >= m_pstr && text <= m_pstr + GetLength()) {
        CStdString copy(text, n);
        // The temporary has its own storage, so this second call does not enter the overlap branch
        // again. An example is assigning a string its own GetData() + 3.
        Assign(copy.m_pstr, n);
        return;
    }
    if (n > kInlineChars) {
        // A heap block is reused only when it holds at least n characters; its size is not
        // stored, so a fresh block is taken whenever the current text is shorter than n.
        if (m_pstr == m_szBuffer || GetLength() < n) {
            auto* block = static_cast<WCHAR*>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(WCHAR)));
            // The old block is freed only after the new one exists, so a failed allocation leaves
            // the current text unchanged.
            if (!block) throw std::bad_alloc();
            FreeHeap();
            m_pstr = block;
        }
    } else {
        // Freeing before the copy below works because text lying inside the current string was
        // diverted above.
        FreeHeap();
    }
    std::memcpy(m_pstr, text, static_cast<size_t>(n) * sizeof(WCHAR));
    m_pstr[n] = 0;
}

CStdString& CStdString::operator=(const CStdString& other) {
    if (this != &other) Assign(other.m_pstr);
    return *this;
}

CStdString& CStdString::operator=(const WCHAR* text) {
    Assign(text);
    return *this;
}

CStdString& CStdString::operator=(WCHAR ch) {
    FreeHeap();
    m_szBuffer[0] = ch;
    m_szBuffer[1] = 0;
    return *this;
}

void CStdString::Append(const WCHAR* text) {
    int add = TextLength(text);
    if (add == 0) return;
    int have = GetLength();
    int total = have + add;
    // 60 characters plus 2 make 62 and stay in place, while 60 plus 3 make 63 and take a heap
    // block. Above the limit each call allocates a block of exactly the new size, even when the
    // text is already on the heap.
    if (total > kInlineChars) {
        auto* block = static_cast<WCHAR*>(std::malloc((static_cast<size_t>(total) + 1) * sizeof(WCHAR)));
        if (!block) throw std::bad_alloc();
        std::memcpy(block, m_pstr, static_cast<size_t>(have) * sizeof(WCHAR));
        std::memcpy(block + have, text, static_cast<size_t>(add) * sizeof(WCHAR));
        block[total] = 0;
        // Both parts are copied by now, so the appended text may itself have been part of the old
        // block.
        FreeHeap();
        m_pstr = block;
    } else {
        // There is room here even if m_pstr is a heap block, since blocks are only allocated for
        // more than kInlineChars characters. memmove allows the source to overlap the destination
        // in the same buffer.
        std::memmove(m_pstr + have, text, static_cast<size_t>(add) * sizeof(WCHAR));
        m_pstr[total] = 0;
    }
}

CStdString& CStdString::operator+=(const CStdString& other) {
    if (this == &other) {
        CStdString copy(other);
        Append(copy.m_pstr);
    } else {
        Append(other.m_pstr);
    }
    return *this;
}

CStdString& CStdString::operator+=(const WCHAR* text) {
    CStdString copy(text);  // the text may be part of this string
    Append(copy.m_pstr);
    return *this;
}

CStdString CStdString::operator+(const CStdString& other) const {
    CStdString out(*this);
    out += other;
    return out;
}

CStdString CStdString::operator+(const WCHAR* text) const {
    CStdString out(*this);
    out += text;
    return out;
}

int CStdString::GetLength() const {
    // Counts up to the first zero on each call, so the cost grows with the text, and writing a
    // zero with SetAt shortens the string.
    return TextLength(m_pstr);
}

WCHAR CStdString::GetAt(int index) const {
    if (index < 0 || index >= GetLength()) return 0;
    return m_pstr[index];
}

void CStdString::SetAt(int index, WCHAR ch) {
    if (index < 0 || index >= GetLength()) return;
    m_pstr[index] = ch;
}

int CStdString::Compare(const WCHAR* text) const {
    if (!text) text = u"";
    const WCHAR* a = m_pstr;
    // Stops at the first difference or at the end of this text. If the other text ends first, its
    // zero differs from *a and ends the loop too.
    while (*a && *a == *text) {
        ++a;
        ++text;
    }
    if (*a == *text) return 0;
    return static_cast<uint16_t>(*a) < static_cast<uint16_t>(*text) ? -1 : 1;
}

int CStdString::CompareNoCase(const WCHAR* text) const {
    // The global function's result is reduced to its sign, so callers get -1, 0 or 1 as from
    // Compare.
    int r = ::CompareNoCase(m_pstr, text ? text : u"");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void CStdString::MakeLower() {
    for (WCHAR* p = m_pstr; *p; ++p) *p = ToLowerAscii(*p);
}

int CStdString::Find(WCHAR ch, int start) const {
    int n = GetLength();
    // Start 0 is let through even for an empty string; the loop then does not run and the answer
    // is still -1.
    if (start != 0 && (start < 0 || start >= n)) return -1;
    for (int i = start; i < n; ++i)
        if (m_pstr[i] == ch) return i;
    return -1;
}

int CStdString::Find(const WCHAR* text, int start) const {
    int n = GetLength();
    // A start equal to the length is accepted, so an empty or null text is found at `start`
    // itself, even at the very end.
    if (start < 0 || start > n) return -1;
    int m = TextLength(text);
    for (int i = start; i + m <= n; ++i)
        if (Matches(m_pstr + i, text, m)) return i;
    return -1;
}

int CStdString::ReverseFind(WCHAR ch) const {
    for (int i = GetLength() - 1; i >= 0; --i)
        if (m_pstr[i] == ch) return i;
    return -1;
}

int CStdString::FindAtEnd(const WCHAR* text) const {
    int n = GetLength();
    int m = TextLength(text);
    if (m > n) return -1;
    // For "a.txt" and ".txt" this compares from 5 - 4 = 1 and answers 1. An empty text matches at
    // n.
    return Matches(m_pstr + n - m, text, m) ? n - m : -1;
}

CStdString CStdString::Left(int count) const {
    int n = GetLength();
    if (count < 0) count = 0;
    if (count > n) count = n;
    return CStdString(m_pstr, count);
}

CStdString CStdString::Mid(int start, int count) const {
    int n = GetLength();
    if (start < 0 || start > n) return CStdString();
    int left = n - start;
    // A negative count means the rest of the text, and a larger one is cut to it: Mid(2, 10) of
    // "abcdef" has 4 characters left and gives "cdef".
    if (count < 0 || count > left) count = left;
    return CStdString(m_pstr + start, count);
}

CStdString CStdString::Right(int count) const {
    int n = GetLength();
    if (count < 0) return CStdString();
    if (count > n) count = n;
    return CStdString(m_pstr + n - count, count);
}

int CStdString::Replace(const WCHAR* from, const WCHAR* to) {
    int m = TextLength(from);
    if (m == 0) return 0;
    // Both arguments are copied because they may point into this string, which is reassigned on
    // each round.
    CStdString search(from);
    CStdString with(to);
    int w = with.GetLength();
    int count = 0;
    int pos = Find(search.m_pstr, 0);
    while (pos >= 0) {
        CStdString rest = Mid(pos + m);
        CStdString head = Left(pos);
        head += with;
        head += rest;
        *this = head;
        ++count;
        // Searching resumes behind the inserted text, so it is not replaced again: "a" to "aa" in
        // "ab" gives "aab" with a count of 1, the next search starting at 2.
        pos = Find(search.m_pstr, pos + w);
    }
    return count;
}

CStdString CStdString::TrimLeft(const WCHAR* text) {
    int m = TextLength(text);
    if (m == 0) return *this;
    int n = GetLength();
    // Removes whole copies of `text`, not single characters from a set: trimming "ab" from "ababc"
    // moves skip to 2, then 4, and leaves "c". The string itself is changed, and the return value
    // is a copy of it.
    int skip = 0;
    while (n - skip >= m && Matches(m_pstr + skip, text, m)) skip += m;
    if (skip > 0) Assign(CStdString(m_pstr + skip).m_pstr);
    return *this;
}

CStdString CStdString::TrimRight(const WCHAR* text) {
    int m = TextLength(text);
    if (m == 0) return *this;
    int n = GetLength();
    while (n >= m && Matches(m_pstr + n - m, text, m)) n -= m;
    if (n != GetLength()) Assign(CStdString(m_pstr, n).m_pstr);
    return *this;
}

CStdString CStdString::Trim(const WCHAR* text) {
    TrimLeft(text);
    return TrimRight(text);
}

void CStdString::ExpandResourceTokens() {
    int i = Find(u'%');
    while (i >= 0) {
        if (GetAt(i + 1) == u'{') {
            int j = i + 2;
            UINT id = 0;
            // GetAt answers 0 past the end, so an unfinished token such as "%{12" ends the scan
            // without a length check. For "%{12}" the id goes 1, then 1 * 10 + 2 = 12.
            while (GetAt(j) >= u'0' && GetAt(j) <= u'9') {
                id = id * 10 + static_cast<UINT>(GetAt(j) - u'0');
                ++j;
            }
            if (GetAt(j) == u'}') {
                CStdString token = Mid(i, j - i + 1);
                CStdString value;
                value.LoadString(id);
                // Replaces each occurrence of this same token in the string at once, not just the
                // one at i.
                Replace(token, value);
            }
        }
        if (i + 1 >= GetLength()) break;
        i = Find(u'%', i + 1);
    }
}

int CStdString::FormatList(const WCHAR* format, const FormatArg* args, size_t count) {
    // Tokens are expanded in a copy, so the caller's format is untouched and may even be this
    // string's own text. Loaded resource text becomes part of the format that VFormatW reads.
    CStdString expanded(format);
    expanded.ExpandResourceTokens();
    WString out = VFormatW(expanded.m_pstr, args, count, kFormatChars);
    Assign(out.c_str(), static_cast<int>(out.size()));
    return static_cast<int>(out.size());
}

// ---- arrays ---------------------------------------------------------------------------

int UIArrayGrownCapacity(int size, int capacity) {
    // The size passed in already counts the new element. The first Add gives 11 slots; the
    // eleventh has size 11, which is no longer below 11, so the capacity becomes 22.
    if (size < capacity) return capacity;
    return capacity == 0 ? 11 : capacity * 2;
}

namespace {

// Reallocates `storage` to `capacity` elements of `elementSize` bytes; on failure frees
// the old storage, nulls it and throws.
template <class T>
void Regrow(T*& storage, int capacity, size_t elementSize) {
    // With null storage realloc simply allocates, so first allocation and growth share this path.
    // Existing elements keep their bytes; added slots are uninitialised.
    void* grown = std::realloc(storage, static_cast<size_t>(capacity) * elementSize);
    if (!grown) {
        std::free(storage);
        storage = nullptr;
        throw std::bad_alloc();
    }
    storage = static_cast<T*>(grown);
}

}  // namespace

CStdPtrArray::CStdPtrArray(int initialCapacity) {
    if (initialCapacity > 0) {
        Regrow(m_ppVoid, initialCapacity, sizeof(void*));
        m_nAllocated = initialCapacity;
    }
}

CStdPtrArray::~CStdPtrArray() {
    std::free(m_ppVoid);
}

void CStdPtrArray::Empty() {
    std::free(m_ppVoid);
    m_ppVoid = nullptr;
    m_nCount = m_nAllocated = 0;
}

void CStdPtrArray::Resize(int n) {
    Empty();
    if (n <= 0) return;
    Regrow(m_ppVoid, n, sizeof(void*));
    std::memset(m_ppVoid, 0, static_cast<size_t>(n) * sizeof(void*));
    // Size equals capacity here, so the next Add reallocates: after Resize(4), size 5 leads to
    // capacity 8.
    m_nCount = m_nAllocated = n;
}

int CStdPtrArray::Find(void* item) const {
    for (int i = 0; i < m_nCount; ++i)
        if (m_ppVoid[i] == item) return i;
    return -1;
}

bool CStdPtrArray::Add(void* item) {
    int size = m_nCount + 1;
    int capacity = UIArrayGrownCapacity(size, m_nAllocated);
    if (capacity != m_nAllocated) {
        // If Regrow throws, its storage is freed and null, and these zeros leave a consistent
        // empty array. On success the count is set again below.
        m_nCount = 0;
        m_nAllocated = 0;
        Regrow(m_ppVoid, capacity, sizeof(void*));
        m_nAllocated = capacity;
    }
    m_nCount = size;
    m_ppVoid[size - 1] = item;
    return true;
}

bool CStdPtrArray::SetAt(int index, void* item) {
    if (index < 0 || index >= m_nCount) return false;
    m_ppVoid[index] = item;
    return true;
}

bool CStdPtrArray::Remove(int index) {
    if (index < 0 || index >= m_nCount) return false;
    --m_nCount;
    // Closes the gap and keeps the order; removing index 1 of 5 moves 3 pointers down. The
    // capacity stays, and the object pointed at is not touched.
    if (index < m_nCount)
        std::memmove(m_ppVoid + index, m_ppVoid + index + 1,
                     static_cast<size_t>(m_nCount - index) * sizeof(void*));
    return true;
}

void* CStdPtrArray::GetAt(int index) const {
    if (index < 0 || index >= m_nCount) return nullptr;
    return m_ppVoid[index];
}

// Elements are copied and moved as raw bytes with no constructor or destructor run, so they must
// be of a kind that tolerates this. A size below 1 is taken as 1.
CStdValArray::CStdValArray(int elementSize, int initialCapacity)
    : m_iElementSize(elementSize > 0 ? elementSize : 1) {
    if (initialCapacity > 0) {
        Regrow(m_pVoid, initialCapacity, static_cast<size_t>(m_iElementSize));
        m_nAllocated = initialCapacity;
    }
}

CStdValArray::~CStdValArray() {
    std::free(m_pVoid);
}

bool CStdValArray::Add(const void* element) {
    int size = m_nCount + 1;
    int capacity = UIArrayGrownCapacity(size, m_nAllocated);
    if (capacity != m_nAllocated) {
        // The old count is needed after growing, because it gives the slot where the new element
        // is written.
        int keep = m_nCount;
        m_nCount = 0;
        m_nAllocated = 0;
        Regrow(m_pVoid, capacity, static_cast<size_t>(m_iElementSize));
        m_nAllocated = capacity;
        m_nCount = keep;
    }
    std::memcpy(m_pVoid + static_cast<size_t>(m_nCount) * m_iElementSize, element,
                static_cast<size_t>(m_iElementSize));
    m_nCount = size;
    return true;
}

bool CStdValArray::Remove(int index) {
    if (index < 0 || index >= m_nCount) return false;
    --m_nCount;
    if (index < m_nCount)
        std::memmove(m_pVoid + static_cast<size_t>(index) * m_iElementSize,
                     m_pVoid + static_cast<size_t>(index + 1) * m_iElementSize,
                     static_cast<size_t>(m_nCount - index) * m_iElementSize);
    return true;
}

void* CStdValArray::GetAt(int index) const {
    if (index < 0 || index >= m_nCount) return nullptr;
    // The result points into the storage: an Add that grows the array can invalidate it, and
    // removing this or an earlier element puts other bytes there.
    return m_pVoid + static_cast<size_t>(index) * m_iElementSize;
}
